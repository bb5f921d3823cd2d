// The property-page frame.
#include "tools/dlprops/PropertyFrame.h"

#include "platform/qt/FormTable.h"
#include "platform/qt/QtText.h"

#include <QDialogButtonBox>
#include <QKeyEvent>
#include <QTabBar>
#include <QMessageBox>
#include <QPushButton>
#include <QTabWidget>
#include <QVBoxLayout>

namespace dl::props {

// Hosts property pages on tabs and carries edits from the pages to the objects and on to the store
// callback. The constructor gives each page its site and the selected objects, then activates it,
// so the pages are all live at once rather than on first view. A page's change notice makes the
// frame work out again whether Apply is enabled. OK and Apply share one routine: the pages apply
// first, then the store runs, and OK closes the dialog only if both succeed.
PropertyFrame::PropertyFrame(std::vector<com::Ptr<com::Unknown>> objects, std::vector<FramePage> pages,
                             std::function<std::string()> store, QWidget* parent)
    : QDialog(parent), objects_(std::move(objects)), pages_(std::move(pages)), store_(std::move(store))
{
    tabs_ = new QTabWidget(this);
    auto* buttons =
        new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel | QDialogButtonBox::Apply, this);
    ok_ = buttons->button(QDialogButtonBox::Ok);
    cancel_ = buttons->button(QDialogButtonBox::Cancel);
    // Must be set before the pages get their site below, since a change notice sent while they
    // load uses this pointer.
    apply_ = buttons->button(QDialogButtonBox::Apply);
    apply_->setEnabled(false);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(tabs_);
    layout->addWidget(buttons);

    // Borrowed pointers: objects_ keeps the owning ones for as long as the frame lives.
    std::vector<com::Unknown*> raw;
    for (const auto& o : objects_)
        raw.push_back(o.get());
    // Width and height grow separately: pages of 300x100 and 200x150 give 300x150, the minimum for
    // each tab.
    QSize largest;
    for (FramePage& p : pages_) {
        com::PageInfo info;
        p.page->pageInfo(&info);
        auto* holder = new QWidget;
        tabs_->addTab(holder, qs(info.title));
        largest = largest.expandedTo(twipsSize(logicalDpiX(), info.size.width, info.size.height));
        p.page->setPageSite(this);
        p.page->setObjects(raw);
        p.page->activate(holder);
    }
    for (int i = 0; i < tabs_->count(); ++i)
        tabs_->widget(i)->setMinimumSize(largest);
    // The pages came after the buttons: Tab goes through a page first.
    QWidget* last = tabs_;
    // The focus chain is a ring, so the walk ends on returning to the tab widget. The last
    // descendant met is where Tab leaves for OK.
    for (QWidget* w = tabs_->nextInFocusChain(); w && w != tabs_; w = w->nextInFocusChain())
        if (tabs_->isAncestorOf(w))
            last = w;
    QWidget::setTabOrder(last, ok_);
    QWidget::setTabOrder(ok_, cancel_);
    QWidget::setTabOrder(cancel_, apply_);
    // From the tab bar, Qt's own Tab skips the tab widget's pages.
    tabs_->tabBar()->installEventFilter(this);
    // A page loading its selection may already have told of changes.
    apply_->setEnabled(anyDirty());

    // OK applies every page, changed or not: a page may hold a value its
    // change notice never told of (a chunk size chosen from the list).
    connect(ok_, &QPushButton::clicked, this, [this] {
        if (applyAll(true))
            accept();
    });
    connect(cancel_, &QPushButton::clicked, this, &QDialog::reject);
    connect(apply_, &QPushButton::clicked, this, [this] { applyAll(false); });
}

// Pages are detached here because their holder widgets still exist; the base class deletes those
// after this body and the members are gone.
PropertyFrame::~PropertyFrame()
{
    for (FramePage& p : pages_) {
        p.page->deactivate();
        p.page->setPageSite(nullptr);
    }
}

bool PropertyFrame::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == tabs_->tabBar() && event->type() == QEvent::KeyPress) {
        auto* key = static_cast<QKeyEvent*>(event);
        if (key->key() == Qt::Key_Tab && key->modifiers() == Qt::NoModifier) {
            QWidget* page = tabs_->currentWidget();
            // Takes the first widget of the current page that can accept Tab. If there is none,
            // the key falls through to the default handling.
            for (QWidget* w = tabs_->tabBar()->nextInFocusChain(); w && w != tabs_->tabBar();
                 w = w->nextInFocusChain()) {
                if (page && page->isAncestorOf(w) && w->isVisibleTo(this) && w->isEnabled() &&
                    (w->focusPolicy() & Qt::TabFocus)) {
                    w->setFocus(Qt::TabFocusReason);
                    return true;
                }
            }
        }
    }
    return QDialog::eventFilter(watched, event);
}

bool PropertyFrame::showPage(const com::Guid& clsid)
{
    // Tabs were added in the order of pages_, so one index serves both.
    for (std::size_t i = 0; i < pages_.size(); ++i) {
        if (pages_[i].clsid == clsid) {
            tabs_->setCurrentIndex(static_cast<int>(i));
            return true;
        }
    }
    return false;
}

void PropertyFrame::onStatusChange() { apply_->setEnabled(anyDirty()); }

bool PropertyFrame::anyDirty()
{
    // After a failed store the pages may report no changes, yet Apply must stay enabled.
    if (unsaved_)
        return true;
    for (FramePage& p : pages_)
        if (p.page->isPageDirty() == com::hr::kOk)
            return true;
    return false;
}

bool PropertyFrame::applyAll(bool everyPage)
{
    for (std::size_t i = 0; i < pages_.size(); ++i) {
        FramePage& p = pages_[i];
        if (!everyPage && p.page->isPageDirty() != com::hr::kOk)
            continue;
        // A refusal ends the run before the store, and later pages are not tried.
        if (!com::hr::succeeded(p.page->apply())) {
            // The page has told the developer why; show it to mend.
            tabs_->setCurrentIndex(static_cast<int>(i));
            apply_->setEnabled(anyDirty());
            return false;
        }
    }
    // Runs even when no page was dirty, which is how Apply retries a failed store.
    if (store_) {
        const std::string error = store_();
        if (!error.empty()) {
            // Nothing was saved: Apply stays there to try again.
            unsaved_ = true;
            apply_->setEnabled(true);
            QMessageBox::critical(this, windowTitle(), QString::fromStdString(error));
            return false;
        }
    }
    // Cleared before anyDirty, which would otherwise return true and leave Apply enabled.
    unsaved_ = false;
    apply_->setEnabled(anyDirty());
    return true;
}

} // namespace dl::props
