// About: the DownLoad control's second property page, a credit line and two
// links that open in the user's browser. It edits nothing.
#pragma once

#include "pages/PageServices.h"
#include "downloader/Component.h"

#include <QWidget>

#include <string>

class QLabel;

namespace dl {
class LinkLabel;
}

namespace dl::pages {

class About : public QWidget {
    Q_OBJECT
public:
    static constexpr com::SizeTwips kSize{5928, 3492};
    static constexpr QPoint kHotSpot{12, 1};

    // The links open `homePageUrl` and `votePageUrl`.
    About(PageServices services, std::u16string homePageUrl, std::u16string votePageUrl, QWidget* parent = nullptr);
    explicit About(PageServices services, QWidget* parent = nullptr);

    // The pointing hand shown over the links, drawn here: 32 x 32, its
    // fingertip at the hot spot.
    static QCursor linkCursor();

protected:
    void mouseMoveEvent(QMouseEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    static void setTextColour(QLabel* label, const QColor& colour);
    void openLink(const std::u16string& url);

    PageServices services_;
    std::u16string homePageUrl_, votePageUrl_;
    QLabel* Label1_;
    LinkLabel* Label2_;
    LinkLabel* Label3_;
};

} // namespace dl::pages
