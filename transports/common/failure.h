// The failure of an operation of the transport code, thrown where it is
// found and caught where the operation is answered, with its reason as the
// host will read it.
#pragma once

#include <string>

namespace zirori::transport {

struct Failure {
  std::string message;
};

}  // namespace zirori::transport
