// Page objects: each owns its form while it is shown in the frame.
#include "pages/PageObjects.h"

#include "downloader/Identifiers.h"
#include "pages/AboutPage.h"
#include "pages/PropertiesPage.h"
#include "platform/runtime/ClassFactory.h"

#include <QPointer>

#include <atomic>
#include <vector>

namespace dl::pages {

namespace {

using namespace dl::com;

// Wraps the two Qt forms as reference-counted page components that a frame drives through
// PropertyPage. createPage chooses the PageObject instantiation by class id, and the select, dirty
// and applyTo overloads let one template serve both forms, those for About having nothing to do.
// The selected objects are kept in the page object and not just in the form, so setObjects works
// before or after activate, and a form built again after deactivate is filled from the same
// objects.
void select(DownLoad_Properties& page, const std::vector<Ptr<Unknown>>& objects)
{
    std::vector<Ptr<Dispatch>> controls;
    for (const auto& o : objects)
        controls.push_back(o.query<Dispatch>(kIidDispatch));
    // The order of the objects is kept, because the page edits the first entry.
    page.setSelection(std::move(controls));
}
void select(About&, const std::vector<Ptr<Unknown>>&) {}
bool dirty(const DownLoad_Properties& page) { return page.changed(); }
bool dirty(const About&) { return false; }
HResult applyTo(DownLoad_Properties& page) { return page.applyChanges(); }
HResult applyTo(About&) { return hr::kOk; }

// Form must offer kSize and a constructor from services and a parent widget, and have its own
// overloads of select, dirty and applyTo.
template <class Form>
class PageObject final : public PropertyPage {
public:
    PageObject(PageServices services, std::u16string title) : services_(std::move(services)), title_(std::move(title))
    {}

    HResult queryInterface(const Guid& iid, void** out) override
    {
        if (!out)
            return hr::kPointer;
        if (iid == kIidUnknown || iid == kIidPropertyPage) {
            *out = static_cast<PropertyPage*>(this);
            // The pointer handed out carries its own reference, which the caller must release.
            addRef();
            return hr::kOk;
        }
        *out = nullptr;
        return hr::kNoInterface;
    }
    std::uint32_t addRef() override { return ++refs_; }
    std::uint32_t release() override
    {
        // The new count is kept in a local, since refs_ is gone once the object has deleted
        // itself.
        const std::uint32_t n = --refs_;
        if (n == 0)
            delete this;
        return n;
    }

    HResult setPageSite(PageSite* site) override
    {
        // Stored without taking a reference, so the site must stay alive while it is set here;
        // null stops the notices.
        site_ = site;
        return hr::kOk;
    }
    HResult pageInfo(PageInfo* info) override
    {
        if (!info)
            return hr::kPointer;
        info->title = title_;
        info->size = Form::kSize;
        return hr::kOk;
    }
    HResult setObjects(std::span<Unknown* const> objects) override
    {
        objects_.clear();
        for (Unknown* o : objects) {
            // The span only lends its pointers, so a reference is taken here for the Ptr to adopt.
            // Null entries keep their place.
            if (o)
                o->addRef();
            objects_.push_back(Ptr<Unknown>::adopt(o));
        }
        // A form already built is reloaded at once; otherwise activate passes the objects on.
        if (form_)
            select(*form_, objects_);
        return hr::kOk;
    }
    HResult activate(void* parentWindow) override
    {
        // A second activate keeps the existing form and ignores the new parent.
        if (form_)
            return hr::kOk;
        try {
            form_ = new Form(services_, static_cast<QWidget*>(parentWindow));
            // About has no changeNotice signal, so this block is dropped for it. The connection is
            // made before select, so that changes marked while loading reach the site too.
            if constexpr (requires(Form & f) { &Form::changeNotice; }) {
                QObject::connect(form_, &Form::changeNotice, form_, [this] {
                    if (site_)
                        site_->onStatusChange();
                });
            }
            select(*form_, objects_);
            form_->show();
            return hr::kOk;
        } catch (...) {
            return hr::kFail;
        }
    }
    HResult deactivate() override
    {
        // QPointer turns null when the form is deleted, here or by its parent window, so calling
        // this twice is harmless and activate can build a new form.
        delete form_.data();
        return hr::kOk;
    }
    // kOk means changed and kFalse means unchanged; a page without a form counts as unchanged.
    HResult isPageDirty() override { return form_ && dirty(*form_) ? hr::kOk : hr::kFalse; }
    HResult apply() override
    {
        if (!form_)
            return hr::kOk;
        try {
            return applyTo(*form_);
        } catch (...) {
            return hr::kFail;
        }
    }

private:
    // Private, so that the object can end only through release.
    ~PageObject() { delete form_.data(); }

    // Starts at 1 for the creator, a reference that createPage gives up before it returns.
    std::atomic<std::uint32_t> refs_{1};
    PageServices services_;
    std::u16string title_;
    PageSite* site_ = nullptr;
    std::vector<Ptr<Unknown>> objects_;
    QPointer<Form> form_;
};

// The pages the library hands out use the desktop's services.
template <const Guid& clsid>
HResult createDesktopPage(const Guid& iid, void** out)
{
    return createPage(clsid, desktopPageServices(), iid, out);
}

StaticClassFactory g_propertiesFactory{createDesktopPage<ids::kClsidPropertiesPage>};
StaticClassFactory g_aboutFactory{createDesktopPage<ids::kClsidAboutPage>};

} // namespace

HResult createPage(const Guid& clsid, PageServices services, const Guid& iid, void** out)
{
    if (!out)
        return hr::kPointer;
    *out = nullptr;
    PropertyPage* page = nullptr;
    try {
        if (clsid == ids::kClsidPropertiesPage)
            page = new PageObject<DownLoad_Properties>(std::move(services), u"DownLoad_Properties");
        else if (clsid == ids::kClsidAboutPage)
            page = new PageObject<About>(std::move(services), u"About");
        else
            return hr::kClassNotAvailable;
    } catch (...) {
        return hr::kFail;
    }
    // On success the count goes from 1 to 2 and back to 1, leaving the caller's reference. If the
    // interface is refused, release takes it from 1 to 0 and deletes the page.
    const HResult h = page->queryInterface(iid, out);
    page->release();
    return h;
}

HResult pageClassObject(const Guid& clsid, const Guid& iid, void** out)
{
    if (!out)
        return hr::kPointer;
    *out = nullptr;
    if (clsid == ids::kClsidPropertiesPage)
        return g_propertiesFactory.queryInterface(iid, out);
    if (clsid == ids::kClsidAboutPage)
        return g_aboutFactory.queryInterface(iid, out);
    return hr::kClassNotAvailable;
}

} // namespace dl::pages
