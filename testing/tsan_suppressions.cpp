// The ThreadSanitizer's built-in suppressions of every test binary of the ThreadSanitizer tree.
//
// OpenSSL's libcrypto and libssl are not built with the sanitizer: the atomic reference counts that
// order one thread's last use of a shared object (a TLS session the HTTP layer's connections share)
// before another thread frees it are invisible to it, so the memory calls the two libraries make
// (memcpy, free; a session copied by one connection's handshake while another drops the last
// reference to it) would read as races. Those calls are not checked; everything of ours still is.
//
// The sound server's client library is not built with the sanitizer either: it hands objects between
// its threads through lock-free queues the sanitizer cannot see, so races reported inside it are not
// ours (tests that start the private sound-server daemon meet it).
extern "C" const char* __tsan_default_suppressions() {
    return "called_from_lib:libcrypto.so.3\ncalled_from_lib:libssl.so.3\nrace:libpulsecommon\nrace:libpulse.so\n";
}
