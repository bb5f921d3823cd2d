// The DownLoad_Properties page.
#include "pages/PropertiesPage.h"

#include "downloader/Identifiers.h"
#include "pages/PageLayout.h"
#include "downloader/Numbers.h"
#include "platform/qt/QtText.h"

#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QPushButton>

#include <array>

namespace dl::pages {

namespace {

using com::Variant;
namespace disp = ids::disp;

using namespace look;
using Kind = FormKind;
// Shows the settings of the first selected control and writes them back. The widgets are built
// from this table and found again by row name; loadSelection fills them through property gets, and
// applyChanges sends them through property lets. Changes meet in markChanged, which raises
// changed_ and emits changeNotice, and a complete apply lowers it again. Until setSelection has
// supplied a control, loading and applying do nothing.
constexpr FormRow kLayout[] = {
    {"lblUrl", Kind::Label, nullptr, 120, 120, 2775, 255, u"Url Of File:", kTransparent},
    {"txtUrl", Kind::TextBox, nullptr, 120, 360, 5535, 375, u""},
    {"lblCHUNK", Kind::Label, nullptr, 120, 840, 2775, 255, u"CHUNK SIZE:", kTransparent},
    {"ChunkCombo", Kind::Combo, nullptr, 120, 1080, 2655, 315, u"Select Chunk Size*"},
    {"Chkpreserve", Kind::CheckBox, nullptr, 3120, 1080, 2535, 375, u"Check to preserve file extension."},
    {"lblSaveLocation", Kind::Label, nullptr, 120, 1440, 2775, 255, u"Save Location:", kTransparent},
    {"txtSaveLocation", Kind::TextBox, nullptr, 120, 1680, 5535, 375, u""},
    {"CSD", Kind::Button, nullptr, 5640, 1800, 255, 255, u"..."},
    {"ChkOC", Kind::CheckBox, nullptr, 120, 2160, 2055, 615, u"Check to test Internet Connection before downloading."},
    {"ChkPC", Kind::CheckBox, nullptr, 3120, 2160, 2415, 375,
     u"Check to prompt user if (s)he would like to overwrite file(s)."},
    {"Label1", Kind::Label, nullptr, 0, 3120, 3795, 195, u"* Note - The best chunk size to use on a 56K is 1024.",
     kAutoSize | kTransparent},
};
static_assert(isSoundTable(kLayout));
// Being consteval, the lookup runs while compiling, so a misspelled name breaks the build. For
// example, row("CSD") is 7, the index of the button's row counted from 0.
consteval std::size_t row(std::string_view name) { return rowNamed(kLayout, name); }

constexpr std::array<const char16_t*, 4> kChunkEntries = {u"256", u"512", u"1024", u"2048"};

com::Flag flagOf(const QCheckBox* box) { return box->isChecked() ? com::kTrue : com::kFalse; }

// Gives nullopt when the control refuses the get, so that the caller can leave that widget as it
// stands.
std::optional<Variant> getProperty(com::Dispatch& control, com::DispId id)
{
    Variant v;
    if (!com::hr::succeeded(control.invoke(id, com::InvokeKind::Get, {}, &v)))
        return std::nullopt;
    return v;
}

com::HResult letProperty(com::Dispatch& control, com::DispId id, Variant value)
{
    Variant args[] = {std::move(value)};
    return control.invoke(id, com::InvokeKind::Let, args, nullptr);
}

} // namespace

DownLoad_Properties::DownLoad_Properties(PageServices services, QWidget* parent)
    : QWidget(parent), services_(std::move(services))
{
    setObjectName(QStringLiteral("DownLoad_Properties"));
    // At 96 dots per inch a pixel is 15 twips, so 5928 by 3492 twips come to about 395 by 233
    // pixels.
    resize(twipsSize(pageDpi(this), kSize.width, kSize.height));
    usePageFont(this);
    const BuiltForm built = buildPage(this, kLayout);
    txtUrl_ = built.at<QLineEdit>(row("txtUrl"));
    ChunkCombo_ = built.at<QComboBox>(row("ChunkCombo"));
    Chkpreserve_ = built.at<QCheckBox>(row("Chkpreserve"));
    txtSaveLocation_ = built.at<QLineEdit>(row("txtSaveLocation"));
    CSD_ = built.at<QPushButton>(row("CSD"));
    ChkOC_ = built.at<QCheckBox>(row("ChkOC"));
    ChkPC_ = built.at<QCheckBox>(row("ChkPC"));

    // Read before the entries are added, because adding them replaces the prompt from the table.
    const QString initialChunkText = ChunkCombo_->currentText();
    for (const char16_t* entry : kChunkEntries)
        ChunkCombo_->addItem(qs(entry));
    // Adding to an editable list selects its first entry; keep the prompt.
    ChunkCombo_->setCurrentIndex(-1);
    ChunkCombo_->setEditText(initialChunkText);

    // Connected after the widgets have their first texts, so building the page does not mark it
    // changed. textChanged also fires for setText, so loading a different text from a control does
    // mark it.
    connect(txtUrl_, &QLineEdit::textChanged, this, &DownLoad_Properties::markChanged);
    connect(txtSaveLocation_, &QLineEdit::textChanged, this, &DownLoad_Properties::markChanged);
    // Only an edit of the chunk text counts; choosing from the list does not.
    connect(ChunkCombo_->lineEdit(), &QLineEdit::textEdited, this, &DownLoad_Properties::markChanged);
    const std::pair<QCheckBox*, com::Flag PageFlags::*> boxes[] = {
        {Chkpreserve_, &PageFlags::KeepType},
        {ChkOC_, &PageFlags::OnlineCheck},
        {ChkPC_, &PageFlags::PromptOverwrite},
    };
    for (auto [box, flag] : boxes) {
        // toggled fires for clicks and for setChecked alike, but not when the state stays the
        // same, so the mirror in pageFlags_ follows loading as well as the user.
        connect(box, &QCheckBox::toggled, this, [this, box = box, flag = flag] {
            pageFlags_.*flag = flagOf(box);
            markChanged();
        });
    }
    connect(CSD_, &QPushButton::clicked, this, &DownLoad_Properties::chooseSaveLocation);
}

void DownLoad_Properties::markChanged()
{
    // Set before the signal, so that a site asking isPageDirty from within the notice is told of
    // the change.
    changed_ = true;
    emit changeNotice();
}

void DownLoad_Properties::setSelection(std::vector<com::Ptr<com::Dispatch>> controls)
{
    selection_ = std::move(controls);
    loadSelection();
}

void DownLoad_Properties::loadSelection()
{
    // With no usable first control the widgets keep what they show.
    if (selection_.empty() || !selection_.front())
        return;
    com::Dispatch& control = *selection_.front().get();
    if (auto v = getProperty(control, disp::kSaveLocation))
        txtSaveLocation_->setText(qs(v->toText()));
    if (auto v = getProperty(control, disp::kChunk)) {
        const QString text = qs(v->toText());
        // setEditText does not emit textEdited, so a chunk that differs from the text shown is
        // marked by hand, in line with what textChanged does for the two text boxes.
        if (text != ChunkCombo_->currentText()) {
            ChunkCombo_->setEditText(text);
            markChanged();
        }
    }
    if (auto v = getProperty(control, disp::kUrl))
        txtUrl_->setText(qs(v->toText()));
    const std::pair<QCheckBox*, com::DispId> boxes[] = {
        {Chkpreserve_, disp::kKeepType},
        {ChkOC_, disp::kOnlineCheck},
        {ChkPC_, disp::kPromptOverwrite},
    };
    for (auto [box, id] : boxes) {
        if (auto v = getProperty(control, id)) {
            const auto f = v->toFlag();
            // A value that cannot be read as a flag unchecks the box, whereas a failed get leaves
            // it alone.
            box->setChecked(f && f->isTrue());
        }
    }
}

com::HResult DownLoad_Properties::applyChanges()
{
    // Nothing to store into counts as success, and changed_ keeps its value.
    if (selection_.empty() || !selection_.front())
        return com::hr::kOk;
    const std::u16string chunkText = u16(ChunkCombo_->currentText());
    // Checked before anything is stored, so a bad chunk never leaves the
    // control half updated.
    if (!parseLong(chunkText)) {
        if (services_.showMessage)
            services_.showMessage(this, u"The chunk size \"" + chunkText +
                                            u"\" is not a whole number from -2147483648 to 2147483647. "
                                            u"Nothing was applied; correct the chunk size and apply again.");
        return com::hr::kInvalidArg;
    }
    com::Dispatch& control = *selection_.front().get();
    // The chunk is sent as the text that was typed, not as the parsed number; parsing serves only
    // as the check above.
    const std::pair<com::DispId, Variant> values[] = {
        {disp::kSaveLocation, u16(txtSaveLocation_->text())},
        {disp::kChunk, chunkText},
        {disp::kUrl, u16(txtUrl_->text())},
        {disp::kKeepType, pageFlags_.KeepType},
        {disp::kOnlineCheck, pageFlags_.OnlineCheck},
        {disp::kPromptOverwrite, pageFlags_.PromptOverwrite},
    };
    for (const auto& [id, value] : values) {
        const com::HResult h = letProperty(control, id, value);
        // The first refusal ends the loop: values sent before it remain in the control, and
        // changed_ is not cleared, so the next apply sends all six again.
        if (!com::hr::succeeded(h))
            return h;
    }
    changed_ = false;
    return com::hr::kOk;
}

void DownLoad_Properties::chooseSaveLocation()
{
    // The seam may be left empty, in which case the button does nothing.
    if (!services_.saveDialog)
        return;
    const std::u16string name = services_.saveDialog(this, u"Please choose a place to save.", u"(*.*) All Files|*.*",
                                                     u16(txtSaveLocation_->text()));
    // An empty name means the dialog was cancelled, and the old location stays. A different name
    // marks the page changed through textChanged.
    if (!name.empty())
        txtSaveLocation_->setText(qs(name));
}

} // namespace dl::pages
