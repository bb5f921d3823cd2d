// What every transfer has, whatever carries it.
#include "platform/transfer/Transfer.h"

#include "platform/transfer/ReplyHeaders.h"

namespace dl {

// Defaults built on a transfer's other calls: the status comes from the header text's first line,
// and empty text gives 0.
int Transfer::statusCode()
{
    const std::u16string header = getHeader();
    return transfer_detail::statusCode(
        transfer_detail::toLatin1(std::u16string_view(header).substr(0, header.find(u'\r'))));
}

std::span<const std::uint8_t> Transfer::lendReady(std::int32_t, std::vector<std::uint8_t>&, bool&)
{
    throw TransferError("This transfer reads one reply at a time", TransferError::Kind::Other);
}

std::vector<std::uint8_t> getChunk(Transfer& t, std::int32_t size)
{
    std::vector<std::uint8_t> spare;
    const std::span<const std::uint8_t> lent = t.lendChunk(size, spare);
    // Copied before returnChunk(), after which the lent view may not be read; the view may also
    // lie in spare.
    std::vector<std::uint8_t> copy(lent.begin(), lent.end());
    t.returnChunk();
    return copy;
}

} // namespace dl
