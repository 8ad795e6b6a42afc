#pragma once
// A collapsible category of the effect panel: a 25-pixel header over one content widget.
#include <QPushButton>
#include <QWidget>

class TExpander : public QWidget {
    Q_OBJECT
public:
    static constexpr int kHeaderHeight = 25;
    // Room left of the content for the selection accent bar.
    static constexpr int kContentIndent = 24;

    TExpander(const QString& caption, QWidget* parent = nullptr);
    QPushButton* Header() const { return header_; }
    void SetContent(QWidget* content);
    QWidget* Content() const { return content_; }

    bool IsExpanded() const { return expanded_; }
    // Emits ExpandedChanged when the state changes.
    void SetIsExpanded(bool on);
    void SetCaption(const QString& caption) { header_->setText(caption); }
    // The header's arrow: down while open, right while closed, in the header's text colour.
    bool ArrowOpen() const;
    // Puts the arrow into the state of the expander and repaints it (after a theme or style change).
    void SyncArrow();

signals:
    void HeaderClicked();
    void ExpandedChanged();

protected:
    void resizeEvent(QResizeEvent*) override;

private:
    void LayoutChildren();
    QPushButton* header_;
    class TArrow* arrow_;
    QWidget* content_ = nullptr;
    bool expanded_ = false;
};
