/*
 * Turns plain integers back into typed codes, with nullopt for a value that no enumerator has, and
 * ties three transfer results to the protocol's constants at compile time.
 */
#include "StatusCodes.h"

#include "Protocol.h"

// The upgrade request's own results are the transfer's last three.
static_assert(transferCode(TransferResult::UpgradeNotSent) == RESULT_SEND_FAILED);
static_assert(transferCode(TransferResult::UpgradeNotAnswered) == RESULT_READ_FAILED);
static_assert(transferCode(TransferResult::UpgradeRefused) == REPLY_RESULT_ERROR);

std::optional<DongleStatus> dongleStatusOf(int code)
{
    // Relies on the enumerators running from 1 to 7 without a gap; one added after the last must
    // become the upper bound.
    if (code < statusCode(DongleStatus::Disconnected) || code > statusCode(DongleStatus::PairInfoResult))
        return std::nullopt;
    return static_cast<DongleStatus>(code);
}

std::optional<UpdateState> updateStateOf(int code)
{
    if (code < updateStateCode(UpdateState::Start) || code > updateStateCode(UpdateState::Dismissed))
        return std::nullopt;
    return static_cast<UpdateState>(code);
}

std::optional<TransferResult> transferResultOf(int code)
{
    // 523 lies outside the run 0 to 6, so it is tested separately: 7 and 522 give nullopt.
    if ((code < transferCode(TransferResult::Done) || code > transferCode(TransferResult::UpgradeNotAnswered))
        && code != transferCode(TransferResult::UpgradeRefused))
        return std::nullopt;
    return static_cast<TransferResult>(code);
}
