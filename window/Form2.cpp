// Form2: its widgets from the layout table, the start-up sequence, the
// control's events, the timer and the commands.
#include "window/Form2.h"

#include "downloader/ContentDisposition.h"
#include "downloader/Identifiers.h"
#include "platform/qt/FormTable.h"
#include "platform/qt/FormWidgets.h"
#include "platform/qt/HandCursor.h"
#include "platform/qt/QtText.h"
#include "downloader/Numbers.h"
#include "downloader/Registry.h"
#include "downloader/Text.h"
#include "platform/services/Files.h"
#include "window/Commands.h"
#include "window/Display.h"
#include "window/EarlierCopy.h"
#include "window/HandOff.h"
#include "window/Layout.h"
#include "window/Opener.h"
#include "window/SingleProgress.h"

#include <QApplication>
#include <QCheckBox>
#include <QCloseEvent>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QPointer>
#include <QPushButton>
#include <QScreen>

#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <system_error>

namespace dl::window {

namespace {

// What the SaveTo label shows before the folder.
const QString kSaveToCaption = QStringLiteral("Save To: ");

// How long Open Folder waits for the opener's word before the window closes:
// an opener that has not failed by then is showing the folder (it may run the
// file manager in the foreground for as long as that runs).
constexpr std::chrono::milliseconds kOpenerPatience{1500};

} // namespace

using namespace dl::com;

namespace {

// The close choice: a click toggles between unchecked and checked. The
// grayed state comes only from the settings file.
class CloseCheckBox : public QCheckBox {
public:
    using QCheckBox::QCheckBox;

protected:
    void nextCheckState() override { setCheckState(checkState() == Qt::Checked ? Qt::Unchecked : Qt::Checked); }
};

// The largest size of `f`, down to 5 points, at which every text fits `width`.
double fittingSize(QFont f, const QStringList& texts, int width)
{
    double size = f.pointSizeF();
    for (; size > 5.0; size -= 0.25) {
        f.setPointSizeF(size);
        const QFontMetrics fm(f);
        int widest = 0;
        for (const QString& t : texts)
            widest = std::max(widest, fm.horizontalAdvance(t));
        if (widest <= width)
            break;
    }
    return size;
}

} // namespace

// The font, down to 6 points, at which `text` wrapped to `room`'s width fits
// its height; at the smallest the text is cut with "…" where it must be.
// Empty when not even one line fits.
CauseLayout fitCause(const QString& text, QFont font, QSize room)
{
    const auto height = [&](const QFont& f, const QString& t) {
        return QFontMetrics(f).boundingRect(QRect(0, 0, room.width(), 100000), Qt::TextWordWrap, t).height();
    };
    for (double size = font.pointSizeF(); size >= 6.0; size -= 0.25) {
        font.setPointSizeF(size);
        if (height(font, text) <= room.height())
            return {font, text};
    }
    if (QFontMetrics(font).height() > room.height())
        return {font, QString()};
    // The longest start of the text that fits with the ellipsis after it.
    qsizetype fits = 0, tooLong = text.size();
    while (tooLong - fits > 1) {
        const qsizetype mid = (fits + tooLong) / 2;
        (height(font, text.left(mid) + QChar(0x2026)) <= room.height() ? fits : tooLong) = mid;
    }
    return {font, text.left(fits).trimmed() + QChar(0x2026)};
}

Form2::Form2(Form2Options options, QWidget* parent) : QWidget(parent), options_(std::move(options))
{
    setObjectName("Form2");
    buildControls();

    timer1_.setObjectName("Timer1");
    timer1_.setInterval(500);
    connect(&timer1_, &QTimer::timeout, this, &Form2::Tick);
    timer1_.start();
    openFolderWait_.setSingleShot(true);
    connect(&openFolderWait_, &QTimer::timeout, this, &QWidget::close);

    // DownLoad1 comes with the window, as any host of the registered library
    // would get it: by its programmatic name.
    DownLoad1_.emplace(ids::kProgIdDownLoad, options_.services);
    if (!*DownLoad1_) {
        const std::string& why = DownLoad1_->created().error;
        controlError_ = why.empty() ? std::string("the control could not be created") : why;
        DownLoad1_.reset();
        return;
    }
    DownLoad1_->setEvents(this);
    // The window stores none of the control's settings: it runs with its defaults.
    DownLoad1_->initNew();
}

Form2::~Form2()
{
    timer1_.stop();
    DownLoad1_.reset();
}

void Form2::buildControls()
{
    const QScreen* s = screen();
    FormStyle style;
    style.dpi = s ? s->logicalDotsPerInch() : 96.0;

    setWindowTitle("Download");
    setWindowIcon(QIcon(":/fetchpane/fetchpane.png"));
    setWindowFlags(Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                   Qt::WindowMinimizeButtonHint | Qt::WindowCloseButtonHint);
    setFixedSize(twipsSize(style.dpi, kClientWidth, kClientHeight));
    useLightSurface(this);

    // The window's default font: a sans serif of the width and size the
    // layout was drawn for, so the captions fit their twips.
    const QString fallback = QApplication::font().family();
    QFont base(QStringList{"Liberation Sans", "Arimo", "Arial", fallback});
    base.setPointSizeF(8);
    setFont(base);
    style.marked =
        QFont(QStringList{"MS Sans Serif", "Microsoft Sans Serif", "Liberation Sans", "Arimo", "Arial", fallback});
    style.marked.setPointSizeF(7.8);
    // Plain: each marked row adds its bold or its underline.
    style.marked.setBold(false);
    style.marked.setUnderline(false);
    // The fingertip of the hand is 5 right and 1 down from its top left corner.
    style.hand = pointingHandCursor(QPoint(5, 1));

    // The window's own classes: the bar with Single bounds and the close choice.
    const BuiltForm built = buildForm(this, kForm2Controls, style, [](const FormRow& row, QWidget* parent) -> QWidget* {
        switch (row.kind) {
        case Kind::Progress: return new SingleProgress(parent);
        case Kind::CheckBox: {
            auto* box = new CloseCheckBox(parent);
            box->setTristate(true);
            box->setCheckState(Qt::Unchecked);
            return box;
        }
        default: return nullptr;
        }
    });
    const auto label = [&built](std::size_t row) { return built.at<QLabel>(row); };
    progress_ = built.at<SingleProgress>(form2Row("Progress"));
    Check1_ = built.at<QCheckBox>(form2Row("Check1"));
    Command1_ = built.at<QPushButton>(form2Row("Command1"));
    Command2_ = built.at<QPushButton>(form2Row("Command2"));
    Command3_ = built.at<QPushButton>(form2Row("Command3"));
    Label6_ = label(form2Row("Label6"));
    Percent_ = label(form2Row("Percent"));
    BytesLeft_ = label(form2Row("BytesLeft"));
    BytesRead_ = label(form2Row("BytesRead"));
    CurFile_ = label(form2Row("CurFile"));
    CurSpeed_ = label(form2Row("CurSpeed"));
    CurURL_ = label(form2Row("CurURL"));
    CurUSER_ = label(form2Row("CurUSER"));
    SaveTo_ = label(form2Row("SaveTo"));
    TimeLeft_ = label(form2Row("TimeLeft"));
    for (QPushButton* b : {Command3_, Command2_, Command1_})
        b->setAutoDefault(false);
    connect(Command1_, &QPushButton::clicked, this, &Form2::Command1Click);
    connect(Command2_, &QPushButton::clicked, this, &Form2::Command2Click);
    connect(Command3_, &QPushButton::clicked, this, &Form2::Command3Click);
    connect(built.at<LinkLabel>(form2Row("Command4")), &LinkLabel::activated, this, &Form2::Command4Click);
    nameBrowserLink();
    connect(built.at<LinkLabel>(form2Row("Label8")), &LinkLabel::activated, this, &Form2::Label8Click);

    // A value shares its line with its caption: the values' one font is made
    // small enough that each one's longest text ends clear of its caption's.
    // One font for all four, so that none looks less than its neighbours.
    const QString point{QChar(decimalSeparator())};
    QFont valueFont = label(kValueTexts[0].value)->font();
    double size = valueFont.pointSizeF();
    for (const ValueTexts& v : kValueTexts) {
        QLabel* value = label(v.value);
        QLabel* caption = label(v.caption);
        QStringList texts;
        for (const char16_t* t : v.longest)
            texts << qs(t).replace(u'.', point);
        const int captionEnd =
            caption->x() + caption->contentsRect().left() + caption->fontMetrics().horizontalAdvance(caption->text());
        const int gap = std::max(2, twipsToPixels(60, style.dpi));
        size = std::min(
            size, fittingSize(value->font(), texts, value->x() + value->contentsRect().right() + 1 - captionEnd - gap));
    }
    valueFont.setPointSizeF(size);
    for (const ValueTexts& v : kValueTexts)
        label(v.value)->setFont(valueFont);

    // The cause of a failure, wrapped over the status line's lines below its
    // text; placed when there is one.
    ErrorCause_ = new QLabel(Label6_);
    ErrorCause_->setObjectName("ErrorCause");
    ErrorCause_->setTextFormat(Qt::PlainText);
    ErrorCause_->setWordWrap(true);
    ErrorCause_->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    ErrorCause_->hide();

    // The folder it will save into, from the start: the download does not
    // go anywhere else.
    if (!options_.folder.empty() || !options_.downloadsFolder.empty())
        SaveTo_->setText(kSaveToCaption + QString::fromStdString(downloadFolder().string()));
}

// The check box's value as the settings file knows it: 0 unchecked,
// 1 checked, 2 grayed.
int Form2::Check1Value() const
{
    switch (Check1_->checkState()) {
    case Qt::Checked: return 1;
    case Qt::PartiallyChecked: return 2;
    default: return 0;
    }
}

void Form2::setCheck1Value(int value)
{
    static constexpr Qt::CheckState kStates[] = {Qt::Unchecked, Qt::Checked, Qt::PartiallyChecked};
    if (value >= 0 && value <= 2)
        Check1_->setCheckState(kStates[value]);
}

void Form2::setText(QLabel* l, const QString& text)
{
    // Per-chunk events repeat their texts: an unchanged text costs nothing.
    if (l && l->text() != text) {
        l->setText(text);
        if (auto* e = qobject_cast<ElidingLabel*>(l))
            e->textChanged();
    }
}

void Form2::setText(QLabel* l, std::u16string_view text)
{
    // Compared before it is converted: most per-chunk texts are unchanged.
    if (l && QStringView(l->text()) != QStringView(text.data(), static_cast<qsizetype>(text.size())))
        setText(l, qs(text));
}

bool Form2::setText(QLabel* l, std::optional<std::u16string>& shown, std::u16string_view text)
{
    if (shown && sameText(*shown, text))
        return false;
    shown.emplace(text);
    setText(l, text);
    return true;
}

// ---- Start-up ----

void Form2::Load()
{
    if (controlError_)
        return;
    const std::filesystem::path handOffFile = options_.folder / kHandOffName;
    struct stat st {};
    // A download folder that will be refused is told before the hand-off is
    // taken: the hand-off stays for a start that can use it.
    if (::lstat(handOffFile.c_str(), &st) == 0)
        if (auto why = downloadFolderRefusal(downloadFolder()))
            return refuse(fromNativeBytes(*why));
    const HandOffRead read = window::ReadHandOff(handOffFile);
    if (read.refusal)
        return refuse(*read.refusal);
    if (!read.handOff) {
        Unload(); // the window is never shown
        return;
    }
    const auto& handOff = read.handOff;
    handOffRead_ = true;
    if (handOff->CurURL)
        setText(CurURL_, qs(*handOff->CurURL));
    if (handOff->CurFile)
        setText(CurFile_, qs(*handOff->CurFile));
    if (handOff->CurUSER)
        setText(CurUSER_, qs(*handOff->CurUSER));

    const SettingsRead settings = ReadSettings(settingsFile(), Check1Value());
    if (settings.refusal && options_.services)
        options_.services->messageBox(*settings.refusal, u"Fetchpane", box::kStyleOk | box::kIconWarning);
    setCheck1Value(settings.checkState);
    connections_ = settings.connections;

    show();
    shown_ = true;

    DownLoadClient& control = *DownLoad1_;
    if (!setRequest(*handOff))
        return;
    control.setUrl(u16(CurURL_->text()));
    control.setAnySize(true); // any size, and replies whose framing alone ends them
    // Our own host: several connections where the file can be proven of one version.
    control.setConnections(connections_.value_or(kDefaultConnections));
    control.getFileInformation();
    if (unloaded_)
        return;
    showErrorCause();
    // A control without the member tells nothing: taken as a success.
    namespace kind = ids::error_kind;
    const std::int32_t headerKind = control.errorKind().value_or(kind::kNone);
    // No reply came at all: not even a size of 0 is known.
    noReply_ = headerKind == kind::kNetwork || headerKind == kind::kTls;
    fileSize_ = control.fileSize();
    if (handOff->nameFromAddress && headerKind == kind::kNone)
        nameFromReply();

    const std::filesystem::path folder = downloadFolder();
    std::error_code ec;
    // An existing folder stays as it is; a user's download folder may be new.
    std::filesystem::create_directories(folder, ec);
    // Judged once it is there: a link planted before it was made is refused,
    // and one made here is this user's.
    if (auto why = downloadFolderRefusal(folder))
        return refuse(fromNativeBytes(*why));
    if (ec) // the download then fails for want of it: say why
        showCause(fromNativeBytes("Cannot create the download folder " + folder.string() + ": " + ec.message()));
    QLabel* saveTo = SaveTo_;
    setText(saveTo, QString::fromStdString(folder.string()));
    const std::u16string saveLocation = u16(saveTo->text() + "/" + CurFile_->text());
    control.setSaveLocation(saveLocation);
    setText(saveTo, kSaveToCaption + saveTo->text());

    // A size of 0 or less (none known) is refused: 100 stays.
    if (progress_->setMax(static_cast<float>(fileSize_)))
        barMax_ = fileSize_;

    // The name the launcher gave is kept, and a file that has it already is
    // not lost to the download: it goes to the trash, and comes back when
    // the download does not complete. After a failed header request the
    // control writes nothing, so it stays where it is.
    std::optional<EarlierCopy> earlier;
    try {
        earlier.emplace(files::nativePath(saveLocation));
    } catch (const files::FileError&) {
        // No file can have that path: the control says so.
    }
    downloading_ = true;
    if (earlier && headerKind == kind::kNone)
        setNotice(qs(fromNativeBytes(earlier->setAside())));
    control.downLoad();
    if (earlier && !completed_)
        if (const std::string note = earlier->putBack(); !note.empty())
            setNotice(qs(fromNativeBytes(note)));
    downloading_ = false;
    if (unloaded_)
        return;
    drawFigures(); // where a failure or a cancel left them
    showErrorCause();
}

bool Form2::setRequest(const HandOff& handOff)
{
    DownLoadClient& control = *DownLoad1_;
    // Without them the site may answer differently, but it still sends the file.
    if (handOff.referrer)
        control.setReferrer(*handOff.referrer);
    if (handOff.userAgent)
        control.setUserAgent(*handOff.userAgent);
    // A launcher that names the file's checksum wants no other file: a
    // control that cannot check it fetches nothing.
    if (handOff.checksum && !handOff.checksum->empty()) {
        const CallResult set = control.setChecksum(*handOff.checksum);
        if (set != CallResult::Ok) {
            showCause(set == CallResult::NotSupported
                          ? u"Nothing was downloaded: this build of the Downloader control cannot check the "
                            u"file's checksum that the launching program gave."
                          : u"Nothing was downloaded: the Downloader control refused the file's checksum.");
            return false;
        }
    }
    if (!handOff.cookies || handOff.cookies->empty())
        return true;
    // Without its cookies a site that wants the user signed in answers with
    // its sign-in page, which would be saved under the file's name: nothing
    // is fetched then. The cookies themselves are never shown.
    const CallResult set = control.setCookies(*handOff.cookies);
    if (set == CallResult::Ok)
        return true;
    showCause(set == CallResult::NotSupported
                  ? u"Nothing was downloaded: this build of the Downloader control cannot send the browser's "
                    u"cookies, without which the site would send its sign-in page instead of the file."
                  : u"Nothing was downloaded: the Downloader control refused the browser's cookies.");
    return false;
}

void Form2::nameFromReply()
{
    const std::optional<std::u16string> header = DownLoad1_->contentDisposition();
    if (!header || header->empty())
        return;
    const std::string bytes = toNativeBytes(*header).value_or(toUtf8(*header));
    if (const auto name = contentDispositionName(bytes))
        if (const std::string file = safeFileName(*name); !file.empty())
            setText(CurFile_, qs(fromUtf8(file)));
}

void Form2::keyPressEvent(QKeyEvent* e)
{
    // Escape is the window's cancel command, as on any dialog.
    if (e->key() == Qt::Key_Escape && e->modifiers() == Qt::NoModifier) {
        Command1Click();
        return;
    }
    QWidget::keyPressEvent(e);
}

void Form2::closeEvent(QCloseEvent* e)
{
    Unload();
    e->accept();
}

void Form2::Unload()
{
    unloaded_ = true;
    timer1_.stop();
    openFolderWait_.stop();
    drawFigures(); // the last figures, and nothing left to draw later
    if (DownLoad1_)
        DownLoad1_->cancel();
}

void Form2::showErrorCause()
{
    // A control without the member has nothing to show.
    if (!DownLoad1_)
        return;
    // The first cause is the one to show: a download after a failed header
    // request fails only because of it.
    if (const std::u16string text = DownLoad1_->errorCause().value_or(u""); !text.empty())
        showCause(text);
}

void Form2::showCause(std::u16string_view text)
{
    // The first cause is the one to show; placed anew each time, as the
    // status text above it may have changed.
    setCause(cause_.isEmpty() ? qs(text) : cause_);
}

void Form2::setCause(const QString& cause)
{
    cause_ = cause;
    placeBelowStatus();
}

void Form2::setNotice(const QString& notice)
{
    notice_ = notice;
    placeBelowStatus();
}

void Form2::placeBelowStatus()
{
    // The notice first: where the user's file is matters more at a glance
    // than the rest of a long cause, which the tooltip holds whole.
    QString below = notice_;
    if (!cause_.isEmpty())
        below += (below.isEmpty() ? "" : "\n") + cause_;
    Label6_->setToolTip(below);
    ErrorCause_->setToolTip(below);
    if (below.isEmpty()) {
        ErrorCause_->hide();
        return;
    }
    // Below the status text, in the frame as it is: the cause's font shrinks
    // until the whole text fits, and only a text too long for the smallest
    // is cut, with "…" (the tooltip holds it whole).
    const QFontMetrics status = Label6_->fontMetrics();
    // Lined up with the status text, which a framed label indents.
    const int indent = Label6_->indent() >= 0      ? Label6_->indent()
                       : Label6_->frameWidth() > 0 ? status.horizontalAdvance(QLatin1Char('x')) / 2
                                                   : 0;
    const QRect inside = Label6_->contentsRect().adjusted(indent, 0, -indent, 0);
    const int used =
        Label6_->text().isEmpty()
            ? 0
            : status.boundingRect(QRect(0, 0, inside.width(), 10000), Qt::TextWordWrap, Label6_->text()).height();
    const QRect area(inside.left(), inside.top() + used, inside.width(), inside.height() - used);
    const CauseLayout fitted = fitCause(below, Label6_->font(), area.size());
    if (fitted.text.isEmpty()) {
        ErrorCause_->hide(); // a status text of several lines: the tooltip says why
        return;
    }
    ErrorCause_->setFont(fitted.font);
    ErrorCause_->setText(fitted.text);
    ErrorCause_->setGeometry(area);
    ErrorCause_->show();
}

void Form2::refuse(const std::u16string& text)
{
    refused_ = true;
    if (options_.services)
        options_.services->messageBox(text, u"Fetchpane", box::kStyleOk | box::kIconError);
    if (shown_)
        close();
    else
        Unload(); // the window is never shown
}

// ---- Events ----

void Form2::onRecievedBytes(std::int32_t&, std::int64_t whole)
{
    if (!unloaded_) // events after the window closed change nothing
        RecievedBytes(whole);
}

void Form2::onStatusChange(std::u16string_view status)
{
    if (unloaded_ || !setText(Label6_, shownStatus_, status))
        return;
    // A new status (a failure, a pause) is drawn with the figures it speaks of.
    drawFigures();
    // A status text of another height moves what is shown below it.
    if (!(cause_.isEmpty() && notice_.isEmpty()))
        placeBelowStatus();
}

void Form2::onRate(std::u16string_view rate)
{
    if (!unloaded_ && !sameText(Speed_, rate))
        Speed_ = rate;
}

void Form2::onTimeLeft(std::u16string_view timeLeft)
{
    if (!unloaded_ && !sameText(TLeft_, timeLeft))
        TLeft_ = timeLeft;
}

void Form2::onDLComplete()
{
    if (!unloaded_)
        DLComplete();
}

void Form2::RecievedBytes(std::int64_t lnumBYTES)
{
    // Without a known total the bar has nothing to measure against: it stays at 0%.
    if (fileSize_ >= 0 && progress_->setSingleValue(static_cast<float>(lnumBYTES)))
        barValue_ = lnumBYTES;
    Read_ = lnumBYTES;
    // Chunks come thousands of times a second: drawn only when the eye
    // could tell, and then at the pace's turn.
    const std::u16string& percent = percentText_.text(progress_->value(), progress_->max());
    if (progress_->behind() || !shownPercent_ || *shownPercent_ != percent)
        figures_.changed();
}

void Form2::drawFigures() { figures_.drawNow(); }

void Form2::showFigures()
{
    progress_->present();
    // The caption says the same percent as the bar's label, not the one of
    // the last tick.
    if (setText(Percent_, shownPercent_, percentText_.text(progress_->value(), progress_->max())) && ticked_)
        setWindowTitle(qs(captionText(u16(Percent_->text()), u16(CurFile_->text()))));
}

void Form2::DLComplete()
{
    completed_ = true;
    if (fileSize_ < 0 && Read_ && *Read_ > 0) {
        // The total is known now: what arrived.
        fileSize_ = *Read_;
        if (progress_->setMax(static_cast<float>(fileSize_)))
            barMax_ = fileSize_;
        RecievedBytes(fileSize_);
    }
    drawFigures(); // the whole, whether the window stays or goes
    Tick(); // and the counts of the end, not up to a tick later
    Command3_->setEnabled(true);
    if (Check1Value() == 1) {
        WriteSettings(settingsFile(), 1, connections_);
        close();
        return;
    }
    WriteSettings(settingsFile(), 0, connections_);
    if (isMinimized())
        setWindowState(windowState() & ~Qt::WindowMinimized);
    // A platform nobody sees (offscreen) has no front to bring it to, and
    // says so on every call.
    const QString platform = QGuiApplication::platformName();
    if (platform != QLatin1String("offscreen") && platform != QLatin1String("minimal")) {
        raise();
        activateWindow();
    }
    Command1_->setText("Close");
}

// ---- Timer ----

void Form2::Tick()
{
    const QString file = CurFile_->text();
    switch (openButtonRule(u16(file), u16(Command1_->text()))) {
    case OpenButton::Enable: Command3_->setEnabled(true); break;
    case OpenButton::Disable: Command3_->setEnabled(false); break;
    case OpenButton::Leave: break;
    }
    // The control writes the speed with the same separator.
    const char16_t dp = decimalSeparator();
    setText(BytesRead_, qs(byteCountText(static_cast<double>(Read_.value_or(0)), dp)));
    // Nothing to say while the total is unknown.
    setText(BytesLeft_,
            fileSize_ < 0 || noReply_ ? QString() : qs(byteCountText(static_cast<double>(barMax_ - barValue_), dp)));
    setText(CurSpeed_, qs(speedText(Speed_)));
    setText(TimeLeft_, qs(TLeft_));
    const QString caption = qs(captionText(u16(Percent_->text()), u16(file)));
    if (windowTitle() != caption)
        setWindowTitle(caption);
    ticked_ = true;
}

QString Form2::failureText() const
{
    QString text = Label6_->text();
    if (text == qs(kCreditLine))
        text = "the download did not complete";
    if (!cause_.isEmpty())
        text += " (" + cause_ + ")";
    if (!notice_.isEmpty())
        text += " " + notice_;
    return text;
}

// ---- Commands ----

QString Form2::folderPath() const { return SaveTo_->text().mid(kSaveToCaption.size()); }

std::filesystem::path Form2::settingsFile() const
{
    return (options_.settingsFolder.empty() ? options_.folder : options_.settingsFolder) / kSettingsName;
}

std::filesystem::path Form2::downloadFolder() const
{
    return (options_.downloadsFolder.empty() ? options_.folder : options_.downloadsFolder) / "My Downloaded Files";
}

void Form2::run(const std::u16string& commandLine, int windowStyle)
{
    if (options_.runner)
        options_.runner->run(commandLine, windowStyle); // a command that cannot start is ignored
}

void Form2::Command1Click()
{
    if (DownLoad1_)
        DownLoad1_->cancel();
    close();
}

Form2::Opening Form2::open(const std::u16string& commandLine, int windowStyle, const std::string& what,
                           std::function<void()> opened, std::function<void()> failed)
{
    auto* watched = dynamic_cast<WatchedRunner*>(options_.runner);
    if (!watched) {
        run(commandLine, windowStyle); // a command that cannot start is ignored
        return Opening::Done;
    }
    const auto problem = [this, what, failed](bool started, int status) {
        // Shown until the control's next status text, which says more.
        setText(Label6_, fromUtf8(openerProblem(what, started, status)));
        placeBelowStatus();
        if (failed)
            failed();
    };
    QPointer<Form2> self(this);
    const bool started = watched->runWatched(commandLine, windowStyle, [self, problem, opened](int status) {
        if (!self || self->unloaded_)
            return;
        if (status != 0)
            problem(true, status);
        else if (opened)
            opened();
    });
    if (started)
        return Opening::Waiting;
    problem(false, 0);
    return Opening::Failed;
}

void Form2::Command2Click()
{
    const QString folder = folderPath();
    // The window closes once the folder is shown; when nothing can show it,
    // it stays open and says why (and its download goes on).
    const Opening opening = open(
        openFolderCommand(u16(folder)), windowStyle::kNormalFocus, "the folder " + toUtf8(u16(folder)),
        [this] { close(); }, [this] { openFolderWait_.stop(); });
    if (opening == Opening::Done)
        close();
    else if (opening == Opening::Waiting)
        openFolderWait_.start(kOpenerPatience);
}

void Form2::Command3Click()
{
    open(openFileCommand(u16(folderPath()), u16(CurFile_->text())), windowStyle::kHidden, toUtf8(u16(CurFile_->text())),
         {}, {});
}

void Form2::Command4Click()
{
    // The browser itself, never the desktop's opener: that may take the
    // address to a download window, this one too.
    const auto words = options_.browser ? browserArguments(*options_.browser, u16(CurURL_->text())) : std::nullopt;
    if (!options_.browser) {
        setText(Label6_, QStringLiteral("No web browser is set on this desktop: choose one as the default."));
        placeBelowStatus();
    } else if (words && options_.starter && !options_.starter->start(*words)) {
        setText(Label6_, "The web browser " + qs(fromUtf8((*words)[0])) + " could not be started.");
        placeBelowStatus();
    }
}

void Form2::nameBrowserLink()
{
    auto* link = findChild<QLabel*>("Command4");
    link->setAlignment(Qt::AlignLeft | Qt::AlignVCenter); // beside the globe's middle
    const QString text = qs(browserLinkText(options_.browser));
    const CauseLayout fitted = fitCause(text, link->font(), link->contentsRect().size());
    link->setFont(fitted.font);
    link->setText(fitted.text.isEmpty() ? text : fitted.text);
    link->setToolTip(text);
}

void Form2::Label8Click() { run(codePageCommand(options_.codePage), windowStyle::kHidden); }

} // namespace dl::window
