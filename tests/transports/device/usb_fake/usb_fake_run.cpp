// usb-fake-printer: runs a command with fake USB printers attached (as
// umockdev shows them to it), then prints each device's log.
//
//   usb-fake-printer [--devices N] [--one-way] [--busy] [--silent] [--split] [--driver NAME] -- COMMAND...
//
// The devices are 1209:5a52 with serial numbers ZR0001, ZR0002, ... (in
// their IEEE 1284 device IDs too) on bus 1, ports 1, 2, ...; they answer from the simulated printer's state file
// (ZIRORI_SIM_STATE). The exit status is the command's.
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "platform/environment.h"
#include "usb_fake_printer.h"

int main(int argc, char** argv) {
  using namespace zirori::usb_fake;
  UsbPrinterSpec spec;
  UsbPrinterBehaviour behaviour;
  int devices = 1;
  int first = 1;
  for (; first < argc && std::string(argv[first]) != "--"; ++first) {
    const std::string option = argv[first];
    if (option == "--devices" && first + 1 < argc) {
      devices = std::atoi(argv[++first]);
    } else if (option == "--driver" && first + 1 < argc) {
      spec.driver = argv[++first];
    } else if (option == "--one-way") {
      spec.one_way = true;
    } else if (option == "--busy") {
      behaviour.busy = true;
    } else if (option == "--silent") {
      behaviour.silent = true;
    } else if (option == "--split") {
      behaviour.split = true;
    } else {
      std::fprintf(stderr, "usage: usb-fake-printer [--devices N] [--one-way] [--busy] [--silent] [--split] "
                           "[--driver NAME] -- COMMAND...\n");
      return 2;
    }
  }
  if (first + 1 >= argc) return 2;
  FakeUsbPrinters fakes;
  std::string error;
  if (!fakes.Start(&error)) {
    std::fprintf(stderr, "usb-fake-printer: %s\n", error.c_str());
    return 2;
  }
  for (int i = 0; i < devices; ++i) {
    char serial[16];
    std::snprintf(serial, sizeof serial, "ZR%04d", i + 1);
    spec.serial = serial;
    spec.device_id = "MFG:" + spec.manufacturer + ";MDL:" + spec.model + ";CMD:ZR;CLS:PRINTER;SN:" + serial + ";";
    spec.port = static_cast<unsigned>(i + 1);
    if (!fakes.Add(spec, &error)) {
      std::fprintf(stderr, "usb-fake-printer: %s\n", error.c_str());
      return 2;
    }
    fakes.Set(static_cast<std::size_t>(i), behaviour);
  }
  const pid_t child = fork();
  if (child == 0) {
    for (const auto& [name, value] : fakes.Environment()) zirori::platform::SetEnvironmentValue(name, value);
    execvp(argv[first + 1], argv + first + 1);
    std::perror(argv[first + 1]);
    _exit(127);
  }
  int status = 0;
  while (waitpid(child, &status, 0) < 0) {
  }
  for (int i = 0; i < devices; ++i) {
    std::printf("device %d:\n", i);
    for (const std::string& line : fakes.Log(static_cast<std::size_t>(i))) std::printf("  %s\n", line.c_str());
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : 1;
}
