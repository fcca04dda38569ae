#include <openssl/crypto.h>

// The background pools run until the process ends and are never joined, so a
// task may still sign, seal or hash while the process exits. OpenSSL must not
// tear itself down under them: it is initialised here, before main and before
// any other use, without its exit handler. The end of the process releases
// what it holds.
//
// The link options of the crypto library name this symbol for every program
// that links it, so this file is always part of the program.
extern "C" const bool vantely_openssl_lives_until_exit = OPENSSL_init_crypto(OPENSSL_INIT_NO_ATEXIT, nullptr) == 1;
