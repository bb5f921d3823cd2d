// The About page.
#include "pages/AboutPage.h"

#include "pages/PageLayout.h"
#include "pages/PageSettings.h"
#include "platform/runtime/Text.h"

#include "platform/services/ProgramRunner.h"

#include <QCursor>
#include <QImage>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPixmap>

namespace dl::pages {

namespace {

constexpr FormItem kLayout[] = {
    {"Label1", ItemKind::Label, 1485, 1560, 2955, 195, u"Made by the Downloader developers.", true},
    {"Label2", ItemKind::Label, 2355, 1800, 1215, 255, u"Visit My WebSite", true},
    {"Label3", ItemKind::Label, 2280, 2160, 1380, 240, u"VOTE HERE!", true, "MS Sans Serif", 9.6, true},
};

const QColor kBlue(0, 0, 255);
const QColor kRed(255, 0, 0);
const QColor kBlack(0, 0, 0);

} // namespace

About::About(PageServices services, std::u16string homePageUrl, std::u16string votePageUrl, QWidget* parent)
    : QWidget(parent), services_(std::move(services)), homePageUrl_(std::move(homePageUrl)),
      votePageUrl_(std::move(votePageUrl))
{
    setObjectName(QStringLiteral("About"));
    resize(twipsRect(this, 0, 0, kSize.width, kSize.height).size());
    usePageFont(this);
    buildForm(this, kLayout);
    Label1_ = findChild<QLabel*>(QStringLiteral("Label1"));
    Label2_ = findChild<QLabel*>(QStringLiteral("Label2"));
    Label3_ = findChild<QLabel*>(QStringLiteral("Label3"));
    // Moves without a button pressed drive the colours.
    setMouseTracking(true);
    const QCursor hand = linkCursor();
    for (QLabel* label : {Label1_, Label2_, Label3_}) {
        label->setMouseTracking(true);
        label->installEventFilter(this);
    }
    Label2_->setCursor(hand);
    Label3_->setCursor(hand);
}

About::About(PageServices services, QWidget* parent)
    : About(std::move(services), fromUtf8(HomePageUrl), fromUtf8(VotePageUrl), parent)
{
}

QCursor About::linkCursor()
{
    QImage image(32, 32, QImage::Format_ARGB32);
    image.fill(Qt::transparent);
    QPainterPath hand;
    hand.addRoundedRect(QRectF(10, 1, 5, 17), 2.5, 2.5); // index finger, its tip at the hot spot
    hand.addRoundedRect(QRectF(14, 8, 5, 11), 2.5, 2.5);
    hand.addRoundedRect(QRectF(18, 9, 5, 10), 2.5, 2.5);
    hand.addRoundedRect(QRectF(22, 10, 5, 10), 2.5, 2.5);
    hand.addRoundedRect(QRectF(9, 13, 18, 13), 4, 4); // palm
    QPainterPath thumb;
    thumb.addRoundedRect(QRectF(-3, -2.5, 10, 5), 2.5, 2.5);
    hand.addPath(QTransform().translate(7, 18).rotate(50).map(thumb));
    hand.addRect(QRectF(12, 25, 13, 5)); // cuff
    {
        QPainter p(&image);
        p.translate(0.5, 0.5);
        p.setPen(QPen(Qt::black, 1));
        p.setBrush(Qt::white);
        p.drawPath(hand.simplified());
        // The lines between the fingers and above the cuff.
        p.drawLine(QPointF(14, 13), QPointF(14, 17));
        p.drawLine(QPointF(18, 13), QPointF(18, 17));
        p.drawLine(QPointF(22, 14), QPointF(22, 18));
        p.drawLine(QPointF(12, 25), QPointF(25, 25));
    }
    // The cursor keeps to a 16-colour palette.
    const QImage indexed = image.convertToFormat(QImage::Format_Indexed8, Qt::ThresholdDither | Qt::AvoidDither);
    return QCursor(QPixmap::fromImage(indexed.convertToFormat(QImage::Format_ARGB32)), kHotSpot.x(), kHotSpot.y());
}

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

void About::openLink(const std::u16string& url)
{
    // The page neither waits for the command nor looks at its result.
    if (services_.runner)
        services_.runner->run(u"Start " + url, windowStyle::kHidden);
}

} // namespace dl::pages
