#include "app/U_Expander.h"

TExpander::TExpander(const QString& caption, QWidget* parent) : QWidget(parent), header_(new QPushButton(caption, this)) {
    header_->setObjectName(QStringLiteral("ExpanderHeader"));
    header_->setFlat(true);
    header_->setCursor(Qt::PointingHandCursor);
    connect(header_, &QPushButton::clicked, this, &TExpander::HeaderClicked);
    setFixedHeight(kHeaderHeight);
}

void TExpander::SetContent(QWidget* content) {
    content_ = content;
    content_->setParent(this);
    content_->setVisible(expanded_);
    LayoutChildren();
}

void TExpander::SetIsExpanded(bool on) {
    if (on == expanded_) return;
    expanded_ = on;
    if (content_) content_->setVisible(on);
    if (!on) setFixedHeight(kHeaderHeight);
    emit ExpandedChanged();
}

void TExpander::resizeEvent(QResizeEvent*) { LayoutChildren(); }

void TExpander::LayoutChildren() {
    header_->setGeometry(0, 0, width(), kHeaderHeight);
    if (content_)
        content_->setGeometry(kContentIndent, kHeaderHeight, std::max(0, width() - kContentIndent),
                              std::max(0, height() - kHeaderHeight));
}
