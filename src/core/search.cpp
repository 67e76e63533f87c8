#include "core/search.h"

#include "core/crc8.h"
#include "core/dump_layout.h"

namespace corvalen {

void SearchState::SetBit(int j, bool d) {
  uint8_t mask = static_cast<uint8_t>(1u << (j % 8));
  search_code[j / 8] = static_cast<uint8_t>((search_code[j / 8] & ~mask) | (d ? mask : 0));
}

std::optional<bool> SearchState::Settle(bool id, bool cmp, int j) {
  if (id != cmp) return id;
  if (id) return std::nullopt;  // no device answered either way
  if (j == last_discrepancy) return true;
  if (j > last_discrepancy) {
    last_zero = j;
    return false;
  }
  bool previous = Bit(j);
  if (!previous) last_zero = j;
  return previous;
}

OpResult SearchPass(Gateway& gw, SearchState& state, const std::function<void(int)>& progress) {
  state.code_crc = 0;
  state.last_zero = -1;
  if (OpResult r = gw.BusReset(); r != OpResult::kOk) return r;
  if (OpResult r = gw.WriteByte(kSearchRom); r != OpResult::kOk) return r;
  for (int j = 0; j < kRomBits; ++j) {
    bool id = false, cmp = false;
    if (OpResult r = gw.ReadBit(&id); r != OpResult::kOk) return r;
    if (OpResult r = gw.ReadBit(&cmp); r != OpResult::kOk) return r;
    std::optional<bool> d = state.Settle(id, cmp, j);
    if (!d) return OpResult::kTwoOnes;
    state.SetBit(j, *d);
    state.code_crc = CrcShiftBit(state.code_crc, *d);
    if (OpResult r = gw.WriteBit(*d); r != OpResult::kOk) return r;
    if (progress) progress((j + 1) * 100 / kRomBits);
  }
  state.last_discrepancy = state.last_zero;
  if (state.last_discrepancy < 0) state.search_done = true;
  if (state.code_crc != 0) return OpResult::kBadCrc;
  return OpResult::kOk;
}

std::string RomText(const RomCode& code) {
  std::string text;
  for (uint8_t b : code) text += HexText(b) + " ";
  return text;
}

std::optional<RomCode> ParseRomText(const std::string& text) {
  RomCode code{};
  for (int i = 0; i < 8; ++i) {
    if (text.size() < static_cast<size_t>(3 * i + 2)) return std::nullopt;
    auto b = ParseHexPair(text.substr(3 * i, 2));
    if (!b) return std::nullopt;
    code[i] = *b;
  }
  return code;
}

}  // namespace corvalen
