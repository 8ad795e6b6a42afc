#pragma once
// The small borderless windows: TAdvWindow is their frame (rounded dark panel with a shadow, a
// title, a separator and a close cross, dragged by its background); TAdvParamsForm is the
// "Advanced settings" dialog on it. Usage: create owned by the main window, Build(), exec(), and
// Store() when exec() returned QDialog::Accepted.
#include <QColor>
#include <QDialog>
#include <cstdint>
#include <functional>

class QCheckBox;
class QComboBox;
class QGraphicsOpacityEffect;
class QLabel;
class QLineEdit;
class QPushButton;

// A compact colour chooser: saturation and value square over a hue strip.
class TAdvColorPanel : public QWidget {
public:
    explicit TAdvColorPanel(QWidget* parent = nullptr);
    QColor Color() const { return color_; }
    void SetColor(const QColor& c);  // does not call OnChange
    std::function<void()> OnChange;

protected:
    void paintEvent(QPaintEvent*) override;
    void mousePressEvent(QMouseEvent* e) override;
    void mouseMoveEvent(QMouseEvent* e) override;

private:
    void Pick(const QPointF& p, bool start);
    QRectF SquareRect() const;
    QRectF HueRect() const;
    QColor color_{Qt::black};
    double hue_ = 0, sat_ = 0, val_ = 0;
    bool onHue_ = false;
};

class TAdvWindow : public QDialog {
    Q_OBJECT
public:
    explicit TAdvWindow(QWidget* owner = nullptr);

    // Borderless, transparent, centred on the owner, ContentWidth + 24 wide; creates the backdrop,
    // the panel, the title, the separator and the close cross.
    void BuildChrome(const QString& caption, double contentWidth);
    static void AddShadow(QWidget* rect);
    // Height ContentHeight + 24, the theme's style sheet and colours, the texts fitted.
    void FinishChrome(double contentHeight);

    QWidget* FBack = nullptr;        // parent of every control of the window
    QPushButton* CloseButton = nullptr;
    QLabel* TitleLabel = nullptr;

protected:
    // Left button: the backdrop turns 0.75 opaque and the window follows the mouse.
    virtual void BackMouseDown(Qt::MouseButton button, const QPoint& globalPos);
    bool eventFilter(QObject* watched, QEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* e) override;

private:
    void SetBackOpacity(double opacity);
    QGraphicsOpacityEffect* backOpacity_ = nullptr;
    bool dragging_ = false;
    QPoint dragOffset_;
};

class TAdvParamsForm : public TAdvWindow {
    Q_OBJECT
public:
    explicit TAdvParamsForm(QWidget* owner = nullptr);

    void Build();
    // Validates the controls, updates the advanced settings, writes and applies them.
    void Store();

    // What the dialog needs of the rest of the program; unset hooks mean "not available".
    struct THooks {
        std::function<bool()> EraserNetSupported;
        std::function<int()> FindEraserModel;  // 0 missing, 1 next to the program, 2 per-user add-on
        std::function<void()> ShowEraserNetWindow, NetRemove;
        std::function<int()> FindHeifLibrary;  // same states
        std::function<void()> ShowHeifWindow, RemoveHeifAddOn;
        // A screen colour-picker button, or nullptr.
        std::function<QWidget*(QWidget* parent, int x, int y, int size, std::function<uint32_t()> getter,
                               std::function<void(uint32_t)> setter, bool live)>
            CreatePipetteButton;
        std::function<void()> RequestEffectPreview;
    };
    static THooks& Hooks();

    // The width of a text on one line in the interface font.
    static double TextWidth(const QString& text, double fontSize, bool bold = false);

    QLineEdit *QualityEdit = nullptr, *DpiEdit = nullptr, *SuffixEdit = nullptr, *SizeEdit = nullptr,
              *ColorEdit = nullptr, *WidthEdit = nullptr, *SeedEdit = nullptr;
    QComboBox *FormatCombo = nullptr, *SizeCombo = nullptr, *CoresCombo = nullptr;
    QCheckBox *AACheck = nullptr, *UpdateCheck = nullptr;
    QWidget* Swatch = nullptr;
    QWidget* FPicker = nullptr;
    TAdvColorPanel* FColorPanel = nullptr;
    QWidget* FPipette = nullptr;
    QPushButton *NetButton = nullptr, *HeifButton = nullptr, *CancelButton = nullptr, *OKButton = nullptr;

    double FieldWidth() const { return FFieldW; }
    double DialogWidth() const { return FDlgW; }
    void ToggleColorPicker();
    void UpdateAddOnButtons();

protected:
    void BackMouseDown(Qt::MouseButton button, const QPoint& globalPos) override;

private:
    void AddSection(const QString& title);
    void AddRowLabel(const QString& caption);
    QLineEdit* AddEdit(const QString& caption, const QString& text, double width = 0);
    QComboBox* AddCombo(const QString& caption);
    QCheckBox* AddCheck(const QString& caption, bool state);
    QPushButton* AddButton(const QString& caption, std::function<void()> onClick);
    void AddHint(QWidget* control, const QString& text);
    void StyleEdit(QLineEdit* edit);
    void SizeComboChanged();
    void UpdateSwatch();
    void ColorPanelChanged();
    void EraserAddOnClick();
    void HeifAddOnClick();

    double FTop = 0;
    QLabel* FRowLabel = nullptr;
    double FDlgW = 0, FFieldW = 0;
    bool FSyncing = false;
    QList<QPair<QLabel*, QWidget*>> hintIcons_;
};
