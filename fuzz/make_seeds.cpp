// Writes the seed corpus of the operations fuzz target: per family, a
// sequence of calls answered with well-formed replies and success flags,
// with a few failures and edge replies among them. The files checked in
// under fuzz/corpus/operations are its output; scripts/fuzz.sh compares
// them with a fresh run.
//
//   operations_seeds DIRECTORY
#include <cstdio>
#include <fstream>
#include <string>

#include "fuzz_input.h"
#include "operations.h"

namespace {

using zirori::fuzz::InputWriter;

// Builds one input by appending, so the order of the chained calls is the order of the bytes. The
// layout has no markers between steps: a missing argument or answer makes the reader take the next
// step's bytes in its place. Each step is therefore Call, then its arguments, then one answer per
// transport call expected.
class Seed {
 public:
  // A step: the operation and the handle it gets.
  Seed& Call(const char* operation, int8_t handle = 1) {
    // The cast keeps the bit pattern of a signed handle: -1 is written as 0xFF.
    writer_.Byte(zirori::fuzz::IndexOf(operation)).Byte(static_cast<uint8_t>(handle));
    return *this;
  }
  Seed& Value(int32_t value) {
    writer_.I32(value);
    return *this;
  }
  Seed& Name(const std::string& ascii) {
    // Names must stay shorter than 255 characters, since a length of 255 is the null-name mark.
    writer_.Byte(static_cast<uint8_t>(ascii.size()));
    for (char c : ascii) writer_.U16(static_cast<uint16_t>(c));
    return *this;
  }
  Seed& NullName() {
    writer_.Byte(zirori::fuzz::kNullName);
    return *this;
  }
  Seed& Register(const std::string& ascii) { return Call("PortInitialize", 0).Name(ascii); }
  Seed& Command(const std::string& bytes, uint32_t capacity) {
    // The length field has 16 bits, so a command may hold at most 65535 bytes; the capacity
    // follows the bytes.
    writer_.U16(static_cast<uint16_t>(bytes.size())).Raw(bytes).U32(capacity);
    return *this;
  }
  // Answers for the transport calls of the step, in call order.
  Seed& Written(int32_t flag = 1) {
    writer_.I32(flag);
    return *this;
  }
  Seed& Raw(const std::string& bytes, int32_t result = 1, uint32_t reported = zirori::fuzz::kReportStored) {
    // The same order in which the fuzz transport reads a query's answer: result, count, length,
    // bytes.
    writer_.I32(result).U32(reported).U16(static_cast<uint16_t>(bytes.size())).Raw(bytes);
    return *this;
  }
  // Puts the payload behind a length field of eight decimal digits, so "hello" is sent as
  // "00000005hello". Raw is for replies whose field must be wrong or absent.
  Seed& Reply(const std::string& payload, int32_t result = 1) {
    // Eight digits and the terminator.
    char length[9];
    std::snprintf(length, sizeof length, "%08u", static_cast<unsigned>(payload.size()));
    return Raw(length + payload, result);
  }
  const std::string& bytes() const { return writer_.bytes(); }

 private:
  InputWriter writer_;
};

// Covers repeated, empty, null and differently cased names. The two alphabet names have 19 and 20
// characters: the first still leaves room for a terminator in a 20-unit slot, the second does not.
Seed Registry() {
  Seed seed;
  seed.Register("USB001").Register("USB002").Register("USB001").Register("").Register("COM1").Register("com1");
  seed.Register("ABCDEFGHIJKLMNOPQRS").Register("ABCDEFGHIJKLMNOPQRST").Call("PortInitialize", 0).NullName();
  // Only handle 7 gets an answer; the other three are written as steps that make no transport
  // call.
  seed.Call("GetStatus", 7).Reply("0").Call("GetStatus", 9).Call("GetStatus", 0).Call("GetStatus", -1);
  seed.Register("LPT1").Register("LPT2").Register("LPT3").Register("LPT4").Register("LPT5").Call("GetStatus", 10).Reply("1");
  return seed;
}

Seed Status() {
  Seed seed;
  seed.Register("USB001");
  // Every number the printer may report, in both forms, then replies that are none of them.
  for (const char* reply : {"0",    "1",    "2",    "1100", "1200", "500",  "510",  "1000", "1300", "1400",
                            "1500", "1600", "1010", "2000", "2100", "2200", "2300", "2400", "2500", "2600",
                            "2700", "2800", "2610", "3000", "FU1",  "FU2",  "FU3",  "FU101", "FU200", "FU300",
                            "FU 3", "+1200", "1000\r", "1700", "FU", "fu1", "-2", "FU1100", "101"}) {
    seed.Call("GetStatus").Reply(reply);
  }
  // A readable reply behind a failed result, then a number too large for 32 bits.
  seed.Call("GetStatus").Reply("1").Call("GetStatus").Reply("3000", 0).Call("GetStatus").Reply("99999999999");
  return seed;
}

Seed Numeric() {
  Seed seed;
  seed.Register("USB001");
  const struct {
    const char* operation;
    std::string payload;
  } replies[] = {
      {"GetPQTY", "PQTY120"},          {"GetCounterL", "CL 42"},        {"GetCounterA", "CA-5"},
      {"GetCounterB", "CB7\r"},        {"GetCounterMatte", "CMAT9"},    {"GetCounterM", "CMAT9"},
      {"GetCounterP", "CP+3"},         {"GetResolutionH", "RH300"},     {"GetResolutionV", "RV600"},
      {"GetFreeBuffer", "FPB65536"},   {"GetMediaCounter", "MQTY80"},   {"GetMediaCounter_R", "MQTY51"},
      {"GetMediaIdSetInfo", "MDID7"},  {"GetMediaIdSetInfo", ""},       {"GetInitialMediaCount", "MDEF10"},
      {"GetInitialMediaCount", ""},    {"GetMediaColorOffset", "XX\x12\x34\x56\x78"},
      {"GetMediaColorOffset", "XX"},   {"GetMediaColorOffset", "XX\x01\x80\xff\x7f"},
  };
  for (const auto& reply : replies) seed.Call(reply.operation).Reply(reply.payload);
  // 2147483648 is one more than the largest int32_t.
  seed.Call("GetPQTY").Reply("PQTY2147483648").Call("GetCounterA").Reply("CA1", 0);
  return seed;
}

Seed Text() {
  Seed seed;
  seed.Register("USB001");
  for (const char* operation : {"GetFirmwVersion", "GetSensorInfo", "GetMedia", "GetMediaLotNo", "GetSerialNo",
                                "GetColorDataVersion", "GetColorDataChecksum", "GetRfidMediaClass"}) {
    seed.Call(operation).Reply("V1.2").Call(operation).Reply("");
  }
  for (int32_t selector : {0, 1, 2, -1}) {
    seed.Call("GetColorDataVersionRes").Value(selector).Reply("300A");
    seed.Call("GetColorDataChecksumRes").Value(selector).Reply("C0FE");
  }
  // The negative argument has no answer behind it, as no transport call is expected.
  seed.Call("GetRfidReserveData").Value(5).Reply("RESV").Call("GetRfidReserveData").Value(-1);
  // The explicit length keeps the zero byte and the two characters after it in the payload.
  seed.Call("GetMedia").Reply(std::string("A\0BC", 4)).Call("GetSerialNo").Reply("SN", 0);
  // With the eight length digits this reply is exactly 4096 bytes long.
  seed.Call("GetFirmwVersion").Reply(std::string(4088, 'v'));
  return seed;
}

Seed Maintenance() {
  Seed seed;
  seed.Register("USB001");
  for (const char* operation :
       {"SetClearCounterA", "SetClearCounterB", "SetClearCounterM", "SetFirmwUpdateMode", "SetColorDataClear"}) {
    seed.Call(operation).Written(1);
  }
  for (const char* operation : {"SetCounterP", "SetCutterMode", "SetRetentionMode"}) {
    // Two answers, one for the command head and one for the eight-digit value; the second shows a
    // success flag other than 1.
    seed.Call(operation).Value(1234).Written(1).Written(7);
    // 99999999 is the largest value eight digits can hold; here its second write fails.
    seed.Call(operation).Value(99999999).Written(1).Written(0);
    // The first write fails, so no second answer is given.
    seed.Call(operation).Value(0).Written(0);
    seed.Call(operation).Value(-1);
  }
  seed.Call("SetClearCounterB").Written(0);
  return seed;
}

Seed Uploads() {
  Seed seed;
  seed.Register("USB001");
  for (const char* operation : {"SetFirmwDataWrite", "SetColorDataWrite"}) {
    // Three writes, for name, length and data; an empty upload also gets its third answer.
    seed.Call(operation).Value(0).Written().Written().Written();
    seed.Call(operation).Value(1024).Written().Written().Written(7);
    seed.Call(operation).Value(16).Written().Written(0);
    // 100000000 needs nine digits and the length field has eight, so no write is expected.
    seed.Call(operation).Value(100000000);
  }
  // 20 bytes are padded to 32, and the padding is a fifth write after name, version text, length
  // and data. The 32 bytes of the next step need none, hence four answers.
  seed.Call("SetColorDataVersion").Value(20).Written().Written().Written().Written().Written();
  seed.Call("SetColorDataVersion").Value(32).Written().Written().Written().Written();
  seed.Call("SetColorDataVersion").Value(1).Written().Written(0);
  // Below the eight-digit limit itself, but rounded up to a multiple of 16 it becomes 100000000.
  seed.Call("SetColorDataVersion").Value(99999985);
  // A negative size whose rounding up to 16 would wrap to 0.
  seed.Call("SetColorDataVersion").Value(-5);
  return seed;
}

Seed RawExchanges() {
  Seed seed;
  seed.Register("USB001");
  seed.Call("SetCommand").Command("\x1b" "PSTATUS", 0).Written(7);
  seed.Call("SetCommand").Command("", 0).Written();
  seed.Call("KtGetCommand").Command("\x1b" "PSTATUS", 16).Raw("hello");
  // Four bytes are stored while the reported count says 1000, far past the buffer.
  seed.Call("KtGetCommand").Command("Q", 4).Raw("abcdefgh", 1, 1000);
  seed.Call("KtGetCommand").Command("Q", 4).Raw("", 0, 0);
  seed.Call("GetCommandEX").Command("Q", 4096).Reply("hello");
  // The payload is one byte longer than the capacity.
  seed.Call("GetCommandEX").Command("Q", 4).Reply("hello");
  // A length field padded with blanks instead of zeros, followed by the 12 bytes it announces.
  seed.Call("GetCommandEX").Command("Q", 4096).Raw("      12abcdefghijkl");
  // Announces nine bytes but carries five.
  seed.Call("GetCommandEX").Command("Q", 4096).Raw("00000009short");
  seed.Call("GetCommandEX").Command("Q", 4096).Raw("-0000001x");
  // Only one port is registered in this seed, so handle 5 gets no answer.
  seed.Call("GetCommandEX", 5).Command("Q", 4096);
  return seed;
}

}  // namespace

// Stops at the first file that fails and returns 1, leaving the files already written in place.
// The directory must exist, because opening a stream does not create it.
int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s DIRECTORY\n", argv[0]);
    return 2;
  }
  const struct {
    const char* file;
    Seed seed;
  } seeds[] = {
      {"registry", Registry()},       {"status", Status()},   {"numeric", Numeric()},
      {"text", Text()},               {"maintenance", Maintenance()}, {"uploads", Uploads()},
      {"raw-exchanges", RawExchanges()},
  };
  for (const auto& entry : seeds) {
    const std::string path = std::string(argv[1]) + "/" + entry.file;
    // Binary mode keeps a 0x0A byte in a seed from being expanded on platforms that translate line
    // ends.
    std::ofstream out(path, std::ios::binary);
    out << entry.seed.bytes();
    if (!out) {
      std::fprintf(stderr, "cannot write %s\n", path.c_str());
      return 1;
    }
  }
  return 0;
}
