/* Gives libZiRori its needed entry "libtumonio.so" at link time. The module
 * found at run time is whichever transport the loader finds by that name;
 * no symbol of this stub is used. */
#if defined(__GNUC__)
__attribute__((visibility("default")))
#endif
int TumonioLinkStub(void) { return 0; }
