#pragma once
#include "Models/mode_type.h"

#include <QString>
#include <QWidget>

#include <functional>

// The two-way mode tab of the leave pages: the label underlined in the accent colour
// while its mode is the page's current one.
class TabSelector : public QWidget {
    Q_OBJECT
public:
    static constexpr QRgb kAccent = 0xFFFF7A6C;
    static constexpr qreal kLineThickness = 1.5;

    TabSelector(ModeType mode, ModeType currentMode, std::function<void(ModeType)> onTap, QString label,
                QWidget *parent = nullptr);

    bool isSelected() const { return _mode == _currentMode; }
    QString label() const { return _label; }
    // What a tap does: the page is told this tab's mode.
    void activate();
    void setCurrentMode(ModeType mode);
    // Where the underline is drawn, in widget coordinates; empty when not selected.
    QRectF underline() const;
    QFont labelFont() const;
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    // Space and Enter choose the tab; Left and Right move to the tab beside it.
    void keyPressEvent(QKeyEvent *event) override;

private:
    QRectF labelRect() const;

    ModeType _mode;
    ModeType _currentMode;
    std::function<void(ModeType)> _onTap;
    QString _label;
};
