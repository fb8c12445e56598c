// RunPartFuzzer.cpp: libFuzzer target over the descriptions parts of a split
// run carry (one per line of the input, as many files would hand them to a
// merge): parsing them, and the checks of a merge and of input parts, must
// refuse what is wrong with a message and never crash or read out of bounds.
#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

#include "algo/RunPart.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  std::vector<GivenPart> parts;
  std::size_t from = 0;
  while (from <= text.size() && parts.size() < 64) {
    std::size_t end = text.find('\n', from);
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(from, end - from);
    // An empty line stands for a file without a description.
    if (line.empty())
      parts.push_back({"p" + std::to_string(parts.size()), std::nullopt});
    else
      parts.push_back({"p" + std::to_string(parts.size()), line});
    std::string fault;
    if (std::optional<RunPart> p = RunPart::parse(line, fault)) {
      // What a part says of itself reads back as it was.
      std::string again;
      if (!RunPart::parse(p->text(), again) || RunPart::parse(p->text(), again)->text() != p->text()) __builtin_trap();
    }
    from = end + 1;
  }
  for (PartOrder order : {PartOrder::kGenome, PartOrder::kAny}) {
    try {
      checkRunParts("fuzz", "Haplotyper", parts, order);
    } catch (const std::runtime_error&) {
    }
  }
  try {
    checkInputParts("fuzz", parts);
  } catch (const std::runtime_error&) {
  }
  return 0;
}
