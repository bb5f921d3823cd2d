// Pieces the forms share: the light surface their fixed text colours were
// chosen for, a link the keyboard can reach, and a one-line label that elides
// a text too long for it.
#pragma once

#include <QLabel>

namespace dl {

// The form's fixed colours (green, blue, red, black texts) were chosen on a
// light surface: the form keeps one under any desktop theme, with dark texts
// on it for everything it does not colour itself.
void useLightSurface(QWidget* form);

// A label styled as a link: it takes focus with Tab and opens with a click,
// Enter or Space.
class LinkLabel : public QLabel {
    Q_OBJECT
public:
    explicit LinkLabel(QWidget* parent = nullptr);
    explicit LinkLabel(const QString& text, QWidget* parent = nullptr);

signals:
    void activated();

protected:
    void mouseReleaseEvent(QMouseEvent* e) override;
    void keyPressEvent(QKeyEvent* e) override;
    void paintEvent(QPaintEvent* e) override;
};

// One line of plain text; a text wider than the label is drawn cut with "…"
// and shown whole as the tooltip. text() stays whole: the window reads its
// state back from its labels.
class ElidingLabel : public QLabel {
    Q_OBJECT
public:
    explicit ElidingLabel(Qt::TextElideMode mode, QWidget* parent = nullptr);

    // What is drawn: the text, or its elided form.
    QString shownText() const;
    bool isElided() const { return shownText() != text(); }
    // To be called after setText: the tooltip follows the text.
    void textChanged();

protected:
    void paintEvent(QPaintEvent* e) override;
    void resizeEvent(QResizeEvent* e) override;

private:
    Qt::TextElideMode mode_;
};

} // namespace dl
