// A transfer that hands every call to a real one, for a test to change only
// what it watches or breaks: a new member of Transfer is forwarded here once.
#pragma once

#include "platform/transfer/Transfer.h"

#include <memory>
#include <utility>

namespace dl::test {

// Owns a Transfer and passes each call on with its arguments and result unchanged, so a derived
// test class overrides only the calls it cares about and reaches the wrapped object through
// real(). Calls that the wrapped transfer makes on itself do not come back through those
// overrides; only calls made on the wrapper do.
class ForwardingTransfer : public Transfer {
public:
    // Takes ownership. The pointer must not be null, since every forwarded call dereferences it
    // unchecked.
    explicit ForwardingTransfer(std::unique_ptr<Transfer> t) : t_(std::move(t)) {}

    void setUrl(std::u16string url) override { t_->setUrl(std::move(url)); }
    void execute(std::u16string_view operation, std::u16string_view headers, const RequestSettings& settings) override
    {
        t_->execute(operation, headers, settings);
    }
    ReplyState waitForReply(int maxWaitMs) override { return t_->waitForReply(maxWaitMs); }
    ReplyState pumpUntilReply() override { return t_->pumpUntilReply(); }
    std::u16string getHeader() override { return t_->getHeader(); }
    std::u16string getHeader(std::u16string_view name) override { return t_->getHeader(name); }
    int statusCode() override { return t_->statusCode(); }
    BodyFraming bodyFraming() override { return t_->bodyFraming(); }
    std::span<const std::uint8_t> lendChunk(std::int32_t size, std::vector<std::uint8_t>& spare) override
    {
        return t_->lendChunk(size, spare);
    }
    // An override of this or another noexcept member must be noexcept as well, so a test cannot
    // inject a failure here by throwing.
    void returnChunk() noexcept override { t_->returnChunk(); }
    void interruptRead() noexcept override { t_->interruptRead(); }
    void checkBodyComplete() override { t_->checkBodyComplete(); }
    void cancel() noexcept override { t_->cancel(); }
    bool readsAlongside() const override { return t_->readsAlongside(); }
    std::span<const std::uint8_t> lendReady(std::int32_t size, std::vector<std::uint8_t>& spare, bool& ended) override
    {
        return t_->lendReady(size, spare, ended);
    }
    int armWait(std::int32_t size) override { return t_->armWait(size); }
    void endWait() noexcept override { t_->endWait(); }
    std::u16string effectiveUrl() override { return t_->effectiveUrl(); }

protected:
    // Lets an override do its own work and still call the wrapped transfer; the reference is valid
    // only while this object lives.
    Transfer& real() { return *t_; }

private:
    std::unique_ptr<Transfer> t_;
};

} // namespace dl::test
