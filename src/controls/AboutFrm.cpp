/*
 * Builds the about window once, in the constructor, at a fixed size: a panel covers it and is the
 * parent of the labels, pictures and separator. A mouse event that a child does not accept travels
 * up to that panel, whose click signal closes the window; the two small classes accept theirs to
 * stop this. The version text is read before the label that shows it is made. The support text and
 * the key text can be changed afterwards, and the first key text also makes the window taller.
 */
#include "AboutFrm.h"

#include "CEVersionInfo.h"
#include "CoolPanel.h"
#include "ProgramIcon.h"

#include <QFrame>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>

namespace {

// Widgets that keep their clicks to themselves, so that they do not close the window.
class TInertLabel : public QLabel {
public:
    using QLabel::QLabel;

protected:
    // Qt passes an ignored mouse event on to the parent widget; accepting both press and release
    // keeps the panel from seeing any part of the click.
    void mousePressEvent(QMouseEvent *e) override { e->accept(); }
    void mouseReleaseEvent(QMouseEvent *e) override { e->accept(); }
};

// A plain frame ignores mouse events, so without these two handlers a click on the line would
// reach the panel like one on the background.
class TSeparator : public QFrame {
public:
    explicit TSeparator(QWidget *parent) : QFrame(parent) {
        setFrameShape(QFrame::HLine);
        setFrameShadow(QFrame::Sunken);
    }

protected:
    void mousePressEvent(QMouseEvent *e) override { e->accept(); }
    void mouseReleaseEvent(QMouseEvent *e) override { e->accept(); }
};

// Makes a bold label, pointDelta points larger or smaller than the default font. The parent owns
// it, so callers need not delete it.
QLabel *Text(QWidget *parent, const QString &name, const QString &text, QRect geometry,
             int pointDelta = 0) {
    auto *label = new QLabel(text, parent);
    label->setObjectName(name);
    QFont font = label->font();
    font.setBold(true);
    font.setPointSize(font.pointSize() + pointDelta);
    label->setFont(font);
    label->setWordWrap(true);
    label->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    // An empty size, as in {208, 32, 0, 0}, means that only the position is given and the label
    // takes the size of its text; otherwise the text wraps inside the given box.
    if (geometry.size().isEmpty()) {
        label->move(geometry.topLeft());
        label->adjustSize();
    } else {
        label->setGeometry(geometry);
    }
    return label;
}

// The product's name drawn as a small logo.
QPixmap Logo(QSize size) {
    QPixmap pixmap(size);
    pixmap.fill(Qt::transparent);
    QPainter p(&pixmap);
    p.setRenderHint(QPainter::Antialiasing);
    // The icon is centred in height: for a height of 82 it starts at (82 - 64) / 2 = 9. The text
    // starts at 72, which leaves 8 pixels after the icon.
    p.drawPixmap(QRect(0, (size.height() - 64) / 2, 64, 64), ProgramIcon().pixmap(64, 64));
    QFont font;
    font.setPointSize(15);
    font.setBold(true);
    p.setFont(font);
    p.setPen(QColor(38, 52, 74));
    p.drawText(QRect(72, 0, size.width() - 72, size.height()), Qt::AlignVCenter,
               QStringLiteral("Guardavoz"));
    return pixmap;
}

} // namespace

TfrmAbout::TfrmAbout(QWidget *owner, const QString &versionFile)
    : QDialog(owner, Qt::Tool | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                         Qt::WindowCloseButtonHint | Qt::WindowStaysOnTopHint) {
    setObjectName(QStringLiteral("frmAbout"));
    setWindowTitle(QStringLiteral("Acerca de Guardavoz"));
    setFixedSize(434, 375);

    // The new object has already read the running program. A given file then replaces all those
    // values, with NotAvailable if it cannot be read.
    Version = new TCEVersionInfo(this);
    if (!versionFile.isEmpty())
        Version->GetInfo(versionFile);

    // Must exist before the widgets below, which take it as their parent and so hand it the clicks
    // that they ignore.
    CoolPanel = new TCoolPanel(this);
    CoolPanel->setObjectName(QStringLiteral("CoolPanel"));
    CoolPanel->setGeometry(0, 0, 434, 375);
    connect(CoolPanel, &TCoolPanel::Clicked, this, &TfrmAbout::CoolPanelClick);

    Image1 = new QLabel(CoolPanel);
    Image1->setObjectName(QStringLiteral("Image1"));
    Image1->setGeometry(16, 16, 151, 137);
    Image1->setAlignment(Qt::AlignCenter);
    // The proportions are kept, so the smaller side decides: a picture of 128 by 128 grows to 137
    // by 137 and is centred in the width of 151.
    Image1->setPixmap(ProgramIcon().pixmap(128, 128).scaled(151, 137, Qt::KeepAspectRatio,
                                                            Qt::SmoothTransformation));

    JvLabel1 = Text(CoolPanel, "JvLabel1", QStringLiteral("Orvane Guardavoz"), {208, 32, 0, 0});
    // The version as the program file states it.
    lblVersion = Text(CoolPanel, "lblVersion", Version->FileVersion, {208, 48, 0, 0});
    Memo4 = Text(CoolPanel, "Memo4",
                 QStringLiteral("Grabador de testigos de aire.\nTodos los derechos "
                                "reservados."),
                 {208, 74, 193, 47}, -1);
    Memo1 = Text(CoolPanel, "Memo1",
                 QStringLiteral("Advertencia: este programa está protegido por las leyes de "
                                "derechos de autor y por tratados internacionales. La "
                                "reproducción o distribución no autorizada de este programa, o "
                                "de cualquier parte del mismo, será perseguida conforme a la "
                                "ley."),
                 {16, 157, 393, 65}, -1);
    JvGroupHeader1 = new TSeparator(CoolPanel);
    JvGroupHeader1->setObjectName(QStringLiteral("JvGroupHeader1"));
    JvGroupHeader1->setGeometry(8, 232, 409, 3);
    Image2 = new QLabel(CoolPanel);
    Image2->setObjectName(QStringLiteral("Image2"));
    Image2->setGeometry(16, 248, 211, 82);
    Image2->setPixmap(Logo(QSize(211, 82)));
    Memo2 = Text(CoolPanel, "Memo2", {}, {272, 245, 137, 116}, 1);
    // Needs Memo2, made just above. The window says that no address is configured until a caller
    // gives one.
    ShowSupport({});
    // Created without text, yet its whole box already takes clicks without closing the window.
    JvLinkLabel1 = new TInertLabel(QString(), CoolPanel);
    JvLinkLabel1->setObjectName(QStringLiteral("JvLinkLabel1"));
    QFont link = JvLinkLabel1->font();
    link.setBold(true);
    link.setPointSize(link.pointSize() + 1);
    JvLinkLabel1->setFont(link);
    JvLinkLabel1->setAlignment(Qt::AlignCenter);
    JvLinkLabel1->setGeometry(16, 340, 213, 19);
}

void TfrmAbout::ShowSupport(const QString &address) {
    Memo2->setText(address.isEmpty()
                       ? QStringLiteral("Soporte técnico:\nsin dirección\nconfigurada.")
                       : QStringLiteral("Soporte técnico:\n") + address);
    Memo2->setWordWrap(true);
}

void TfrmAbout::ShowSealKey(const QString &text) {
    // The null pointer marks the first call: only then does the window grow and the label get
    // made. Later calls just replace the text, so the height is added once.
    if (!lblClaveFirma) {
        // The height goes from 375 to 447. The label starts at 366, under the support text that
        // ends at 361, and ends at 442.
        setFixedSize(434, 375 + 72);
        CoolPanel->setGeometry(0, 0, 434, 375 + 72);
        lblClaveFirma = new QLabel(CoolPanel);
        lblClaveFirma->setObjectName(QStringLiteral("lblClaveFirma"));
        lblClaveFirma->setGeometry(16, 366, 402, 76);
        // A whole SHA-256 digest on one line of the box's width.
        QFont small = lblClaveFirma->font();
        small.setPointSizeF(small.pointSizeF() * 0.8);
        lblClaveFirma->setFont(small);
        lblClaveFirma->setWordWrap(true);
        lblClaveFirma->setTextInteractionFlags(Qt::TextSelectableByMouse);
        // A child added to a window that is already visible stays hidden until it is shown
        // explicitly.
        lblClaveFirma->show();
    }
    lblClaveFirma->setText(text);
}
