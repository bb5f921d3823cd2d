// The About page.
#include "pages/AboutPage.h"

#include "pages/PageLayout.h"
#include "pages/PageSettings.h"
#include "downloader/Text.h"

#include "platform/qt/FormWidgets.h"
#include "platform/qt/HandCursor.h"
#include "platform/services/ProgramRunner.h"

#include <QCursor>
#include <QLabel>
#include <QMouseEvent>

namespace dl::pages {

namespace {

using namespace look;
using Kind = FormKind;
// Each row is centred on the page's 5928 twips to within a few: Label1 has its middle at 1485 +
// 2955 / 2 = 2962, and half the page is 2964. A changed width needs a changed left edge too.
constexpr FormRow kLayout[] = {
    {"Label1", Kind::Label, nullptr, 1485, 1560, 2955, 195, u"Made by the Downloader developers.",
     kAutoSize | kTransparent},
    {"Label2", Kind::Link, nullptr, 2355, 1800, 1215, 255, u"Visit My WebSite", kAutoSize | kTransparent | kHand},
    {"Label3", Kind::Link, nullptr, 2280, 2160, 1380, 240, u"VOTE HERE!", kAutoSize | kTransparent | kHand | kBold},
};
static_assert(isSoundTable(kLayout));
// Being consteval, the search by name happens while compiling; the constructor gets plain row
// indices that stay right when rows are reordered.
consteval std::size_t row(std::string_view name) { return rowNamed(kLayout, name); }

// Blue and red light Label2 and Label3 under the pointer; black is what both return to over the
// bare page.
const QColor kBlue(0, 0, 255);
const QColor kRed(255, 0, 0);
const QColor kBlack(0, 0, 0);

} // namespace

About::About(PageServices services, std::u16string homePageUrl, std::u16string votePageUrl, QWidget* parent)
    : QWidget(parent),
      services_(std::move(services)),
      homePageUrl_(std::move(homePageUrl)),
      votePageUrl_(std::move(votePageUrl))
{
    setObjectName(QStringLiteral("About"));
    // A twip is 1/1440 inch, so at 96 dpi the 5928 twips of width come to about 395 pixels.
    resize(twipsSize(pageDpi(this), kSize.width, kSize.height));
    usePageFont(this);
    FormStyle style;
    // The bold link is set in "MS Sans Serif" at 9.6 points.
    style.marked = QFont(QStringLiteral("MS Sans Serif"));
    // The F variant is needed because setPointSize takes whole points only.
    style.marked.setPointSizeF(9.6);
    style.hand = linkCursor();
    const BuiltForm built = buildPage(this, kLayout, style);
    Label1_ = built.at<QLabel>(row("Label1"));
    Label2_ = built.at<LinkLabel>(row("Label2"));
    Label3_ = built.at<LinkLabel>(row("Label3"));
    // Moves without a button pressed drive the colours.
    setMouseTracking(true);
    // Mouse tracking is set per widget, so the page's own setting does not reach its labels.
    // Label1 is no link, but its moves go through the filter as well.
    for (QLabel* label : std::initializer_list<QLabel*>{Label1_, Label2_, Label3_}) {
        label->setMouseTracking(true);
        label->installEventFilter(this);
    }
    // Enter or Space on a link that has the focus; clicks come through the filter.
    connect(Label2_, &LinkLabel::activated, this, [this] { openLink(homePageUrl_); });
    connect(Label3_, &LinkLabel::activated, this, [this] { openLink(votePageUrl_); });
}

About::About(PageServices services, QWidget* parent)
    : About(std::move(services), fromUtf8(HomePageUrl), fromUtf8(VotePageUrl), parent)
{}

QCursor About::linkCursor() { return pointingHandCursor(kHotSpot); }

// Changes a copy of the palette and sets it back, so the label's other colours stay as they were.
void About::setTextColour(QLabel* label, const QColor& colour)
{
    QPalette palette = label->palette();
    palette.setColor(QPalette::WindowText, colour);
    label->setPalette(palette);
}

void About::mouseMoveEvent(QMouseEvent*)
{
    setTextColour(Label2_, kBlack);
    setTextColour(Label3_, kBlack);
}

// Runs before the label's own handlers; returning true ends the event there, so neither the label
// nor the page behind it gets it.
bool About::eventFilter(QObject* watched, QEvent* event)
{
    auto* label = qobject_cast<QLabel*>(watched);
    if (!label)
        return QWidget::eventFilter(watched, event);
    switch (event->type()) {
    case QEvent::MouseMove:
        if (label == Label2_)
            setTextColour(Label2_, kBlue);
        else if (label == Label3_)
            setTextColour(Label3_, kRed);
        // A move over a label is never a move over the page's own surface.
        return true;
    case QEvent::MouseButtonRelease: {
        auto* mouse = static_cast<QMouseEvent*>(event);
        // Qt sends the release to the label that was pressed even if the pointer has left it, so
        // dragging off a link before letting go opens nothing.
        if (mouse->button() == Qt::LeftButton && label->rect().contains(mouse->position().toPoint())) {
            if (label == Label2_)
                openLink(homePageUrl_);
            else if (label == Label3_)
                openLink(votePageUrl_);
        }
        return true;
    }
    default: return QWidget::eventFilter(watched, event);
    }
}

// Serves both mouse clicks and keyboard activation; with no runner it does nothing.
void About::openLink(const std::u16string& url)
{
    // The page neither waits for the command nor looks at its result.
    if (services_.runner)
        services_.runner->run(u"Start " + url, windowStyle::kHidden);
}

} // namespace dl::pages
