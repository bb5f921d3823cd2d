// Cost of one turn of the DownLoad chunk loop without the network: a transfer
// that lends bytes out of memory, the five events to a host that stores
// them, the rate and time-left texts, and the buffered write, to /dev/null
// (our part alone) or to a file in tmpfs (with the kernel's). One benchmark
// iteration is one whole download of kTurns chunks; "per_chunk" is the time
// of one turn.
#include "control/DownLoad.h"
#include "downloader/Identifiers.h"
#include "platform/transfer/Transfer.h"
#include "downloader/Text.h"
#include "platform/services/SystemServices.h"

#include <benchmark/benchmark.h>

#include <unistd.h>

#include <algorithm>
#include <array>
#include <filesystem>
#include <string>

using namespace dl;

namespace {

constexpr std::int64_t kTurns = 1024;

// Serves one body of `size` bytes from memory; the reply is in at once.
class MemoryTransfer final : public Transfer {
public:
    explicit MemoryTransfer(std::int64_t size) : size_(size), pattern_(64 * 1024)
    {
        for (std::size_t i = 0; i < pattern_.size(); ++i)
            pattern_[i] = static_cast<std::uint8_t>(i * 131 + 7);
    }

    void setUrl(std::u16string url) override { url_ = std::move(url); }
    std::u16string effectiveUrl() override { return url_; }
    void execute(std::u16string_view, std::u16string_view, const RequestSettings&) override { offset_ = 0; }
    ReplyState waitForReply(int) override { return {}; }
    ReplyState pumpUntilReply() override { return {}; }
    std::u16string getHeader() override
    {
        return u"HTTP/1.1 200 OK\r\nContent-Length: " + fromUtf8(std::to_string(size_)) + u"\r\n\r\n";
    }
    std::u16string getHeader(std::u16string_view name) override
    {
        return name == u"Content-Length" ? fromUtf8(std::to_string(size_)) : std::u16string();
    }
    void readChunk(std::int32_t size, std::vector<std::uint8_t>& out)
    {
        const auto n = static_cast<std::size_t>(std::min<std::int64_t>(size, size_ - offset_));
        out.clear();
        while (out.size() < n) {
            const std::size_t at = static_cast<std::size_t>(offset_) % pattern_.size();
            const std::size_t take = std::min(n - out.size(), pattern_.size() - at);
            out.insert(out.end(), pattern_.begin() + static_cast<std::ptrdiff_t>(at),
                       pattern_.begin() + static_cast<std::ptrdiff_t>(at + take));
            offset_ += static_cast<std::int64_t>(take);
        }
    }
    // Lends a view of the pattern where the chunk lies in one piece of it, as
    // the real transfer lends its ring buffer.
    std::span<const std::uint8_t> lendChunk(std::int32_t size, std::vector<std::uint8_t>& spare) override
    {
        const auto n = static_cast<std::size_t>(std::min<std::int64_t>(size, size_ - offset_));
        const std::size_t at = static_cast<std::size_t>(offset_) % pattern_.size();
        if (n == 0 || at + n > pattern_.size()) {
            readChunk(size, spare);
            return spare;
        }
        offset_ += static_cast<std::int64_t>(n);
        return {pattern_.data() + at, n};
    }
    void checkBodyComplete() override {}
    void cancel() noexcept override {}

private:
    std::u16string url_;
    std::int64_t size_;
    std::int64_t offset_ = 0;
    std::vector<std::uint8_t> pattern_;
};

// A host on the real clock that keeps the last argument of every event, as a
// window that draws them on its timer does.
class Host final : public SystemServices, public com::ControlSite, public com::EventSink {
public:
    explicit Host(std::int64_t bodySize) : bodySize_(bodySize) {}

    PlatformServices* services() override { return this; }
    void pumpMessages(int) override {}
    int messageBox(std::u16string_view, std::u16string_view, int) override { return box::kNo; }
    std::u16string inputBox(std::u16string_view, std::u16string_view, std::u16string_view d) override
    {
        return std::u16string(d);
    }
    TransferFactory transfers()
    {
        return [this](MessagePump&) { return std::make_unique<MemoryTransfer>(bodySize_); };
    }

    void onEvent(com::DispId id, std::span<com::Variant> args) override
    {
        if (id == ids::event::kDLComplete)
            ++completed;
        if (!args.empty() && id >= 0 && id < static_cast<com::DispId>(last.size()))
            last[static_cast<std::size_t>(id)] = args[0];
    }

    std::array<com::Variant, 10> last;
    int completed = 0;

private:
    std::int64_t bodySize_;
};

std::string scratchFile()
{
    const std::filesystem::path shm = "/dev/shm";
    const auto dir = std::filesystem::is_directory(shm) ? shm : std::filesystem::temp_directory_path();
    return (dir / ("dl-chunk-bench-" + std::to_string(::getpid()) + ".bin")).string();
}

void BM_ChunkLoopTurn(benchmark::State& state)
{
    const auto chunk = static_cast<std::int32_t>(state.range(0));
    const std::int64_t body = kTurns * chunk;
    const bool toFile = state.range(1) != 0;
    const std::string target = toFile ? scratchFile() : std::string("/dev/null");
    Host host(body);
    auto control = DownLoad::create([] { return std::unique_ptr<PlatformServices>(); }, host.transfers());
    control->setClientSite(&host);
    control->advise(&host);
    control->initNew();
    com::Variant url{u"http://127.0.0.1/bench.bin"}, file{fromUtf8(target)}, size{chunk};
    control->invoke(ids::disp::kUrl, com::InvokeKind::Let, {&url, 1}, nullptr);
    control->invoke(ids::disp::kSaveLocation, com::InvokeKind::Let, {&file, 1}, nullptr);
    control->invoke(ids::disp::kChunk, com::InvokeKind::Let, {&size, 1}, nullptr);

    for (auto _ : state) {
        control->getFileInformation();
        control->downLoad();
    }
    if (host.completed != static_cast<int>(state.iterations()))
        state.SkipWithError("a download did not complete");
    // kTurns full chunks and the empty one that ends the body.
    state.counters["per_chunk"] = benchmark::Counter(
        static_cast<double>(kTurns + 1), benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * body);
    control->unadvise(&host);
    control = {};
    if (toFile)
        std::filesystem::remove(target);
}
BENCHMARK(BM_ChunkLoopTurn)
    ->ArgNames({"chunk", "tmpfs"})
    ->ArgsProduct({{1024, 65536}, {0, 1}})
    ->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
