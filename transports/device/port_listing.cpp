// The listing's rules that hold on every platform.
#include "port_listing.h"

#include <algorithm>

#include "port_names.h"

namespace zirori::device {

void NameByIds(std::vector<UsbPrinter>* printers) {
  for (UsbPrinter& printer : *printers) {
    // The count takes in the printer itself, so 1 means that no other has its IDs: two printers of
    // one vendor and product both get 2 and no id_name. An interface without IDs gets no id_name
    // either.
    printer.alike = static_cast<int>(std::count_if(printers->begin(), printers->end(), [&](const UsbPrinter& other) {
      return other.has_ids && other.vendor == printer.vendor && other.product == printer.product;
    }));
    if (printer.has_ids && printer.alike == 1) {
      Endpoint endpoint;
      endpoint.kind = Endpoint::Kind::kUsb;
      endpoint.vendor = printer.vendor;
      endpoint.product = printer.product;
      printer.id_name = Describe(endpoint);
    }
  }
}

}  // namespace zirori::device
