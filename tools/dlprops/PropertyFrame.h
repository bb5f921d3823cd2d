// The property-page frame: shows the pages a control names on tabs, for one
// or more selected controls, with OK, Cancel and Apply.
#pragma once

#include "downloader/Component.h"

#include <QDialog>

#include <functional>
#include <string>
#include <vector>

class QPushButton;
class QTabWidget;

namespace dl::props {

struct FramePage {
    com::Guid clsid;
    com::Ptr<com::PropertyPage> page;
};

class PropertyFrame : public QDialog, private com::PageSite {
    Q_OBJECT
public:
    // `store` runs after the pages have applied their values; it returns an
    // error text, empty on success.
    PropertyFrame(std::vector<com::Ptr<com::Unknown>> objects, std::vector<FramePage> pages,
                  std::function<std::string()> store, QWidget* parent = nullptr);
    ~PropertyFrame() override;

    // Opens on the tab of the page of class `clsid`; false when no tab shows it.
    bool showPage(const com::Guid& clsid);
    QTabWidget* tabs() const { return tabs_; }
    QPushButton* applyButton() const { return apply_; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void onStatusChange() override;
    bool anyDirty();
    // Applies every page (or those with changes), then stores; false when
    // either failed.
    bool applyAll(bool everyPage);

    std::vector<com::Ptr<com::Unknown>> objects_;
    std::vector<FramePage> pages_;
    std::function<std::string()> store_;
    QTabWidget* tabs_;
    QPushButton* ok_;
    QPushButton* cancel_;
    QPushButton* apply_;
    bool unsaved_ = false; // applied to the controls, but the store failed
};

} // namespace dl::props
