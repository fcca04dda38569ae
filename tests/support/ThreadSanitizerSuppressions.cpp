// Built into every test program of a thread-sanitizer tree.
//
// Asio counts the owners of a type-erased executor with a release decrement
// followed by an acquire fence; ThreadSanitizer does not model fences, so the
// last owner's delete looks unordered with the others' decrements. Only that
// pattern is silenced: a report naming the shared executor's teardown.

extern "C" const char* __tsan_default_suppressions() {
    return "race:boost::asio::execution::detail::shared_target_executor::~shared_target_executor\n";
}
