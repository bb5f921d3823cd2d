// DownLoad_Properties: the property page through which a developer edits the
// six persisted settings of a DownLoad control at design time. It reaches the
// control only through its public properties, on the first selected control.
#pragma once

#include "pages/PageServices.h"
#include "downloader/Component.h"

#include <QWidget>

#include <vector>

class QCheckBox;
class QComboBox;
class QLineEdit;
class QPushButton;

namespace dl::pages {

// The page's mirror of its three check boxes.
struct PageFlags {
    com::Flag KeepType;
    com::Flag OnlineCheck;
    com::Flag PromptOverwrite;
    bool operator==(const PageFlags&) const = default;
};

class DownLoad_Properties : public QWidget {
    Q_OBJECT
public:
    static constexpr com::SizeTwips kSize{5928, 3492};

    explicit DownLoad_Properties(PageServices services, QWidget* parent = nullptr);

    // The frame's selection; loads the first control's values.
    void setSelection(std::vector<com::Ptr<com::Dispatch>> controls);
    // Stores the page's values into the first selected control. A chunk text
    // that is no whole number stores nothing and keeps the page's changes.
    com::HResult applyChanges();
    bool changed() const { return changed_; }
    const PageFlags& pageFlags() const { return pageFlags_; }

signals:
    // The page has changes to apply; sent on every change.
    void changeNotice();

private:
    void markChanged();
    void loadSelection();
    void chooseSaveLocation();

    PageServices services_;
    std::vector<com::Ptr<com::Dispatch>> selection_;
    PageFlags pageFlags_;
    bool changed_ = false;

    QLineEdit* txtUrl_;
    QComboBox* ChunkCombo_;
    QCheckBox* Chkpreserve_;
    QLineEdit* txtSaveLocation_;
    QPushButton* CSD_;
    QCheckBox* ChkOC_;
    QCheckBox* ChkPC_;
};

} // namespace dl::pages
