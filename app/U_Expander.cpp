/*
 * Shows a clickable header with an arrow over one content widget and opens or closes that content.
 * A header click only emits HeaderClicked; the state changes when SetIsExpanded is called, which
 * switches content and arrow and then emits ExpandedChanged. Expanding doesn't set a height: the
 * widget stays at header height until code outside resizes it, and resizeEvent then lays out the
 * children.
 */
#include "app/U_Expander.h"
#include <QPainter>
#include <QPainterPath>

class TArrow : public QWidget {
public:
    explicit TArrow(QPushButton* header) : QWidget(header), header_(header) {
        // Mouse input goes to the header beneath, so the arrow's area acts as part of the button.
        setAttribute(Qt::WA_TransparentForMouseEvents);
        setObjectName(QStringLiteral("ExpanderArrow"));
        resize(12, 12);
    }
    bool open = false;

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        // The header's style sheet sets its text colour, which the hover look changes too.
        QPen pen(header_->palette().color(QPalette::ButtonText), 1.6);
        pen.setCapStyle(Qt::RoundCap);
        pen.setJoinStyle(Qt::RoundJoin);
        p.setPen(pen);
        QPainterPath chevron;
        if (open) {
            chevron.moveTo(2.5, 4.0);
            chevron.lineTo(6.0, 7.5);
            chevron.lineTo(9.5, 4.0);
        } else {
            chevron.moveTo(4.0, 2.5);
            chevron.lineTo(7.5, 6.0);
            chevron.lineTo(4.0, 9.5);
        }
        p.drawPath(chevron);
    }

private:
    QPushButton* header_;
};

TExpander::TExpander(const QString& caption, QWidget* parent) : QWidget(parent), header_(new QPushButton(caption, this)) {
    header_->setObjectName(QStringLiteral("ExpanderHeader"));
    header_->setFlat(true);
    header_->setCursor(Qt::PointingHandCursor);
    connect(header_, &QPushButton::clicked, this, &TExpander::HeaderClicked);
    arrow_ = new TArrow(header_);
    setFixedHeight(kHeaderHeight);
}

bool TExpander::ArrowOpen() const { return arrow_->open; }

void TExpander::SyncArrow() {
    arrow_->open = expanded_;
    arrow_->update();
}

void TExpander::SetContent(QWidget* content) {
    content_ = content;
    // Reparenting hides a widget, so its visibility is set again afterwards from the current
    // state. The content must not be null.
    content_->setParent(this);
    content_->setVisible(expanded_);
    LayoutChildren();
}

void TExpander::SetIsExpanded(bool on) {
    if (on == expanded_) return;
    expanded_ = on;
    if (content_) content_->setVisible(on);
    if (!on) setFixedHeight(kHeaderHeight);
    SyncArrow();
    emit ExpandedChanged();
}

void TExpander::resizeEvent(QResizeEvent*) { LayoutChildren(); }

void TExpander::LayoutChildren() {
    header_->setGeometry(0, 0, width(), kHeaderHeight);
    // The 12-pixel arrow at width - 26 leaves 14 pixels to its right; its top is (25 - 12) / 2 =
    // 6.
    arrow_->move(std::max(0, width() - 26), (kHeaderHeight - arrow_->height()) / 2);
    if (content_)
        content_->setGeometry(kContentIndent, kHeaderHeight, std::max(0, width() - kContentIndent),
                              std::max(0, height() - kHeaderHeight));
}
