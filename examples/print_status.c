/* A minimal host: registers a port and prints its status. */
#include <stdio.h>

#include "ZiRori.h"

/* Exits with 2 when the port cannot be registered, 1 without a valid status and 0 otherwise. */
int main(int argc, char **argv) {
  const char *name = argc > 1 ? argv[1] : "USB001";
  ZiRoriPortChar port[20];
  size_t i;
  /* Stops after 19 characters to leave room for the terminator; the cast keeps bytes above 127
     from turning negative where char is signed. */
  for (i = 0; name[i] != '\0' && i < 19; ++i) port[i] = (unsigned char)name[i];
  port[i] = 0;

  const PortHandle handle = PortInitialize(port);
  if (handle < 0) {
    fprintf(stderr, "error: cannot register port %s\n", name);
    return 2;
  }
  const int32_t status = GetStatus(handle);
  if (status == StatusInvalid) {
    printf("%s: no valid status (the exchange failed or the reply is unknown)\n", name);
    return 1;
  }
  printf("%s: status 0x%08lX (class 0x%06lX, detail 0x%03lX)\n", name, (unsigned long)status,
         (unsigned long)(status & StatusClassMask), (unsigned long)(status & StatusDetailMask));
  return 0;
}
