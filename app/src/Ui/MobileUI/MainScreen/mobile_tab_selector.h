#pragma once
#include "Models/mode_type.h"

#include <QColor>
#include <QFont>
#include <QString>
#include <QStringList>
#include <QWidget>

#include <functional>

// A radio-style mode option of the phone pages: a white rounded box with a circle outline
// and the label. It only reports taps; the page that owns it decides what is chosen.
class MobileTabSelector : public QWidget {
    Q_OBJECT
public:
    static constexpr QRgb kChosenIcon = 0xFF2196F3;
    static constexpr QRgb kGrey = 0xFF9E9E9E;

    MobileTabSelector(ModeType value, ModeType groupValue, std::function<void(ModeType)> onTap, QString label,
                      QWidget *parent = nullptr);

    ModeType value() const { return _value; }
    ModeType groupValue() const { return _groupValue; }
    QString label() const { return _label; }
    bool isChosen() const { return _value == _groupValue; }
    // The page's choice changed: drawn again as the page would rebuild it.
    void setGroupValue(ModeType groupValue);
    QColor iconColor() const;
    QColor labelColor() const;
    QFont labelFont() const;
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;
    bool hasHeightForWidth() const override;
    int heightForWidth(int width) const override;
    // The caption as drawn at this width: whole on one line when it fits, else broken
    // between words.
    QStringList labelLines(int width) const;

protected:
    void paintEvent(QPaintEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;

private:
    ModeType _value;
    ModeType _groupValue;
    std::function<void(ModeType)> _onTap;
    QString _label;
};
