#include "jobs/register_job.h"

#include "core/ds2430.h"

namespace corvalen {

RegisterOutcome RunRegisterWrite(BusMaster& bus, const RomCode& rom, const RegisterWriteRequest& request,
                                 const ProgressSink& write_progress, const ProgressSink& read_progress,
                                 const std::function<bool(const std::vector<uint8_t>&)>& answered) {
  RegisterOutcome out;
  if ((out.result = WriteAppRegister(bus, rom, request.bytes, request.lock, write_progress)) != OpResult::kOk) {
    return out;
  }
  if (!request.read_back) return out;
  out.step = RegisterStep::kReadBack;
  out.read_back.assign(ds2430::kAppRegisterSize, 0);
  auto into = [&out](int k, uint8_t b) { out.read_back[static_cast<size_t>(k)] = b; };
  if ((out.result = ReadAppRegister(bus, rom, into, read_progress)) != OpResult::kOk) return out;
  if (answered && !answered(out.read_back)) {
    out.unanswered = true;
    return out;
  }
  out.matches = out.read_back == request.bytes;
  if (!out.matches || !request.read_status) return out;
  out.step = RegisterStep::kStatus;
  auto take = [&out](int, uint8_t b) { out.status = b; };
  if ((out.result = ReadStatusRegister(bus, rom, take, nullptr)) != OpResult::kOk) return out;
  out.status_read = true;
  out.lock_taken = out.status == ds2430::kStatusLocked;
  if (request.lock && !out.lock_taken) out.matches = false;
  return out;
}

}  // namespace corvalen
