/* A transport module that loads but has no MonitorIoControl. */
#if defined(_WIN32)
__declspec(dllexport)
#else
__attribute__((visibility("default")))
#endif
int NoEntryTransportMarker(void) { return 1; }
