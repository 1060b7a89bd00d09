/* A host program of its own, built against the installed library: registers
 * a port under the plain and the legacy name and reads the printer status. */
#include <stdio.h>

#include <ZiRori.h>

int main(void) {
  static const ZiRoriPortChar port[] = {'U', 'S', 'B', '0', '0', '1', 0};
  const PortHandle handle = PortInitialize(port);
  const PortHandle again = KtInitialize(port);
  const int32_t status = GetStatus(handle);
  printf("handle %ld, again %ld, status 0x%08lX\n", (long)handle, (long)again,
         (unsigned long)(uint32_t)status);
  return handle > 0 && again == handle ? 0 : 1;
}
