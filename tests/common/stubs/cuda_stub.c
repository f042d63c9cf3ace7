/* A driver library that exports cuInit and little else: the binding must bind
   it, print each missing entry and leave those entries empty. */
int cuInit(unsigned int flags) { (void)flags; return 0; }
int cuDeviceGetCount(int* count) { *count = 1; return 0; }
