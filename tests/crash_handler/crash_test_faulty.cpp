// A library whose one export writes through a null pointer: the fault of a
// broken plug-in, for the crash handler tests.
extern "C" __attribute__((visibility("default"), noinline, no_sanitize("undefined"))) void
crash_test_faulty_write(volatile int* p) {
    *p = 42;
}
