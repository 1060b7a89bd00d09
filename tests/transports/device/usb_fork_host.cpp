// A host that forks in the middle of a command on a USB printer, run by
// usb_line_test under umockdev's preload: it sends set-counter-p's head
// and the first half of its value, forks a child that lives on for a while
// and leaves as a worker does (exit, destructors and all), waits for it,
// then sends the second half. Exit status 0 when every call succeeded.
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "ZiRori.h"
#include "module_loader.h"

int main(int argc, char** argv) {
  if (argc != 2) return 2;
  const std::u16string port(argv[1], argv[1] + std::string(argv[1]).size());
  zirori::host::ModuleHandle module = zirori::host::LoadModule(zirori::host::TransportPath("device"));
  auto entry = module == nullptr ? nullptr
                                 : reinterpret_cast<ZiRoriMonitorIoControl>(zirori::host::FindSymbol(module, "MonitorIoControl"));
  if (entry == nullptr) return 2;
  auto piece = [&](const std::string& bytes) {
    uint32_t scratch = 0;
    return entry(reinterpret_cast<const ZiRoriPortChar*>(port.c_str()), ZIRORI_WRITE_CONTROL_CODE, bytes.data(),
                 static_cast<uint32_t>(bytes.size()), nullptr, 0, &scratch) == 1;
  };
  std::string head = "\x1BPMNT_WTCOUNTERP_SET";
  head.resize(24, ' ');
  if (!piece(head + "00000008") || !piece("0000")) return 1;
  const pid_t child = fork();
  if (child == 0) {
    usleep(100 * 1000);
    std::exit(0);
  }
  int status = 0;
  if (child < 0 || waitpid(child, &status, 0) != child || status != 0) return 3;
  return piece("4321") ? 0 : 1;
}
