// The forms' builder on the offscreen platform: one small table with every
// kind and every look, built at two resolutions, and a form's own widgets.
#include "platform/qt/FormTable.h"

#include "platform/qt/FormWidgets.h"
#include "platform/qt/HandCursor.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>

#include <string>
#include <typeinfo>

using namespace dl;
using namespace dl::look;
using Kind = FormKind;

namespace {

// Sound tables pass; a parent below its child, a parent no row names and a
// name given twice do not.
constexpr FormRow kParentBelow[] = {{"a", Kind::Label, "b", 0, 0, 1, 1, u""},
                                    {"b", Kind::Frame, nullptr, 0, 0, 1, 1, u""}};
constexpr FormRow kNoSuchParent[] = {{"a", Kind::Label, "c", 0, 0, 1, 1, u""}};
constexpr FormRow kTwice[] = {{"a", Kind::Frame, nullptr, 0, 0, 1, 1, u""},
                              {"a", Kind::Label, nullptr, 0, 0, 1, 1, u""}};
static_assert(!isSoundTable(kParentBelow) && !isSoundTable(kNoSuchParent) && !isSoundTable(kTwice));

struct Built {
    dl::test::TempDir dir;
    std::u16string picture; // the picture row's image file
    std::u16string longText = std::u16string(40000, u'x');
    std::vector<FormRow> rows;
    QWidget form;
    FormStyle style;
    std::unique_ptr<BuiltForm> built;

    explicit Built(double dpi, const MakeOwnWidget& makeOwn = {})
    {
        const std::string file = dir.file("picture.png");
        QImage image(8, 8, QImage::Format_ARGB32);
        image.fill(Qt::red);
        image.save(QString::fromStdString(file));
        picture = QString::fromStdString(file).toStdU16String();
        rows = {
            {"Box", Kind::Frame, nullptr, 1440, 0, 2880, 1440, u""},
            {"Caption", Kind::Label, "Box", 150, 75, 1440, 300, u"<b>5 &lt; 6</b>", kGreen | kRight},
            {"Value", Kind::Label, "Box", 1500, -500, 900, 300, u"0", kBlue | kCentre | kTransparent | kBold},
            {"Path", Kind::ElidingLabel, "Box", 150, 600, 1440, 300, u"/a/b/c", kGreen},
            {"Home", Kind::Link, nullptr, 0, 1500, 1440, 300, u"Home",
             kBlue | kUnderline | kHand | kAutoSize | kTransparent},
            {"Icon", Kind::Picture, nullptr, 0, 0, 480, 480, picture.c_str(), kBorder},
            {"Bar", Kind::Progress, "Box", 150, 1000, 2500, 300, u""},
            {"Edit", Kind::TextBox, nullptr, 0, 1900, 4000, 375, longText.c_str()},
            {"Chunk", Kind::Combo, nullptr, 0, 2300, 2000, 315, u"Select*"},
            {"Close", Kind::CheckBox, nullptr, 0, 2700, 3000, 300, u"Close when done", kBlue | kBold | kHand},
            {"Go", Kind::Button, nullptr, 3000, 2700, 1300, 350, u"Go"},
        };
        form.setFont(QFont(QStringLiteral("Sans Serif"), 8));
        style.dpi = dpi;
        style.marked = QFont(QStringLiteral("Serif"));
        style.marked.setPointSizeF(11);
        style.hand = pointingHandCursor(QPoint(3, 4));
        built = std::make_unique<BuiltForm>(buildForm(&form, rows, style, makeOwn));
    }
    std::size_t row(std::string_view name) const { return rowNamed(rows, name); }
    template <class W = QWidget>
    W* at(std::string_view name) const
    {
        return built->at<W>(row(name));
    }
};

} // namespace

// Each row becomes its kind's widget, named, under its parent, in twips
// turned into pixels at the form's resolution (halves away from zero).
TEST(FormTable, EveryRowIsItsKindNamedAndPlacedInTwips)
{
    struct Case {
        const char* name;
        const std::type_info& type;
        const char* parent; // nullptr: the form
        QRect at96, at144; // not for rows sized to their text
    } cases[] = {
        {"Box", typeid(QFrame), nullptr, {96, 0, 192, 96}, {144, 0, 288, 144}},
        {"Caption", typeid(QLabel), "Box", {10, 5, 96, 20}, {15, 8, 144, 30}},
        {"Value", typeid(QLabel), "Box", {100, -33, 60, 20}, {150, -50, 90, 30}},
        {"Path", typeid(ElidingLabel), "Box", {10, 40, 96, 20}, {15, 60, 144, 30}},
        {"Home", typeid(LinkLabel), nullptr, {}, {}},
        {"Icon", typeid(QLabel), nullptr, {0, 0, 32, 32}, {0, 0, 48, 48}},
        {"Bar", typeid(QProgressBar), "Box", {10, 67, 167, 20}, {15, 100, 250, 30}},
        {"Edit", typeid(QLineEdit), nullptr, {0, 127, 267, 25}, {0, 190, 400, 38}},
        {"Chunk", typeid(QComboBox), nullptr, {0, 153, 133, 21}, {0, 230, 200, 32}},
        {"Close", typeid(QCheckBox), nullptr, {0, 180, 200, 20}, {0, 270, 300, 30}},
        {"Go", typeid(QPushButton), nullptr, {200, 180, 87, 23}, {300, 270, 130, 35}},
    };
    for (const double dpi : {96.0, 144.0}) {
        Built f(dpi);
        ASSERT_EQ(f.built->size(), f.rows.size());
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.name) + " at " + std::to_string(dpi));
            QWidget* w = f.at(c.name);
            EXPECT_EQ(typeid(*w), c.type);
            EXPECT_EQ(w->objectName(), QString::fromLatin1(c.name));
            EXPECT_EQ(w->parentWidget(), c.parent ? f.at(c.parent) : &f.form);
            if (!c.at96.isNull()) {
                EXPECT_EQ(w->geometry(), dpi == 96.0 ? c.at96 : c.at144);
            }
        }
    }
}

TEST(FormTable, TheLookBitsDrawTheRow)
{
    Built f(96);
    const QColor green(0, 128, 0), blue(0, 0, 255);
    struct Case {
        const char* name;
        QColor text; // invalid: the form's own
        bool bold, underline, hand;
    } cases[] = {
        {"Caption", green, false, false, false}, {"Value", blue, true, false, false},
        {"Path", green, false, false, false},    {"Home", blue, false, true, true},
        {"Close", blue, true, false, true},      {"Go", {}, false, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QWidget* w = f.at(c.name);
        for (auto role : {QPalette::WindowText, QPalette::ButtonText, QPalette::Text})
            for (auto group : {QPalette::Active, QPalette::Inactive, QPalette::Disabled})
                EXPECT_EQ(w->palette().color(group, role),
                          c.text.isValid() ? c.text : f.form.palette().color(group, role));
        // A marked row is set in the form's marked font; the others keep the form's.
        const QFont expected = c.bold || c.underline ? f.style.marked : f.form.font();
        EXPECT_EQ(w->font().family(), expected.family());
        EXPECT_EQ(w->font().pointSizeF(), expected.pointSizeF());
        EXPECT_EQ(w->font().bold(), c.bold);
        EXPECT_EQ(w->font().underline(), c.underline);
        EXPECT_EQ(w->cursor().shape(), c.hand ? Qt::BitmapCursor : Qt::ArrowCursor);
        if (c.hand) {
            EXPECT_EQ(w->cursor().hotSpot(), QPoint(3, 4));
        }
    }

    // Labels: aligned to the top, wrapped at their width unless they size
    // themselves to their text or elide it, opaque unless transparent, and
    // their texts are never markup.
    struct LabelCase {
        const char* name;
        Qt::Alignment align;
        bool wraps, fills;
    } labels[] = {
        {"Caption", Qt::AlignRight | Qt::AlignTop, true, true},
        {"Value", Qt::AlignHCenter | Qt::AlignTop, true, false},
        {"Path", Qt::AlignLeft | Qt::AlignTop, false, true},
        {"Home", Qt::AlignLeft | Qt::AlignTop, false, false},
    };
    for (const LabelCase& c : labels) {
        SCOPED_TRACE(c.name);
        auto* l = f.at<QLabel>(c.name);
        EXPECT_EQ(l->alignment(), c.align);
        EXPECT_EQ(l->wordWrap(), c.wraps);
        EXPECT_EQ(l->autoFillBackground(), c.fills);
        EXPECT_EQ(l->textFormat(), Qt::PlainText);
    }
    EXPECT_EQ(f.at<QLabel>("Caption")->text(), QStringLiteral("<b>5 &lt; 6</b>"));
    // Sized to its text, from its place in the table.
    EXPECT_EQ(f.at("Home")->geometry(), QRect(QPoint(0, 100), f.at("Home")->sizeHint()));
    EXPECT_EQ(f.at<LinkLabel>("Home")->focusPolicy(), Qt::StrongFocus);

    EXPECT_EQ(f.at<QFrame>("Box")->frameStyle(), QFrame::Box | QFrame::Sunken);
    auto* icon = f.at<QLabel>("Icon");
    EXPECT_EQ(icon->frameStyle(), QFrame::Panel | QFrame::Sunken);
    EXPECT_EQ(icon->pixmap().size(), QSize(8, 8));
    EXPECT_TRUE(icon->hasScaledContents());

    // A text box keeps any text whole; the combo's text is exactly what is
    // typed, never completed nor added to the list.
    EXPECT_EQ(f.at<QLineEdit>("Edit")->text().size(), 40000);
    auto* chunk = f.at<QComboBox>("Chunk");
    EXPECT_TRUE(chunk->isEditable());
    EXPECT_EQ(chunk->currentText(), QStringLiteral("Select*"));
    EXPECT_EQ(chunk->completer(), nullptr);
    EXPECT_EQ(chunk->insertPolicy(), QComboBox::NoInsert);
    EXPECT_EQ(f.at<QAbstractButton>("Close")->text(), QStringLiteral("Close when done"));
    EXPECT_EQ(f.at<QAbstractButton>("Go")->text(), QStringLiteral("Go"));
}

namespace {

class OwnBox : public QCheckBox {
public:
    using QCheckBox::QCheckBox;
};

} // namespace

// A form's own widget takes the row's place, text and look as the builder's
// would; one of a class the row's kind does not build on is refused, and so
// is a widget asked for as a class it is not.
TEST(FormTable, AFormsOwnWidgetIsBuiltAsTheRowSays)
{
    std::vector<std::string> asked;
    Built f(96, [&asked](const FormRow& row, QWidget* parent) -> QWidget* {
        asked.emplace_back(row.name);
        return row.kind == Kind::CheckBox ? new OwnBox(parent) : nullptr;
    });
    EXPECT_EQ(asked.size(), f.rows.size());
    auto* box = f.at<OwnBox>("Close");
    EXPECT_EQ(box->objectName(), QStringLiteral("Close"));
    EXPECT_EQ(box->text(), QStringLiteral("Close when done"));
    EXPECT_EQ(box->geometry(), QRect(0, 180, 200, 20));
    EXPECT_EQ(box->palette().color(QPalette::ButtonText), QColor(0, 0, 255));
    EXPECT_TRUE(box->font().bold());
    EXPECT_EQ(box->cursor().hotSpot(), QPoint(3, 4));
    EXPECT_THROW(f.at<QPushButton>("Close"), std::bad_cast);

    QWidget form;
    const FormRow label[] = {{"Caption", Kind::Label, nullptr, 0, 0, 100, 100, u"x"}};
    EXPECT_THROW(buildForm(&form, label, {}, [](const FormRow&, QWidget* parent) { return new QPushButton(parent); }),
                 std::bad_cast);
}

int main(int argc, char** argv)
{
    qputenv("QT_QPA_PLATFORM", qgetenv("QT_QPA_PLATFORM").isEmpty() ? "offscreen" : qgetenv("QT_QPA_PLATFORM"));
    QApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
