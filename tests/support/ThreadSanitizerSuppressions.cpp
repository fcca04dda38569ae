// Built into every test program of a thread-sanitizer tree.
//
// Asio counts the owners of a type-erased executor with a release decrement
// followed by an acquire fence; ThreadSanitizer does not model fences, so the
// last owner's delete looks unordered with the others' decrements. Likewise
// libstdc++ counts the owners of an exception object inside the shared
// library, which is not instrumented: when a failure crosses threads through
// a future, the last owner's delete looks unordered with the other thread's
// reading of the exception. OpenSSL, not instrumented either, counts the
// owners of a key itself (signing and agreement contexts take references), so
// the last owner's free of the key's lock looks unordered with another
// thread's earlier use of it. Only those three teardowns are silenced.

extern "C" const char* __tsan_default_suppressions() {
    return "race:boost::asio::execution::detail::shared_target_executor::~shared_target_executor\n"
           "race:std::__exception_ptr::exception_ptr::_M_release\n"
           "race:CRYPTO_THREAD_lock_free\n";
}
