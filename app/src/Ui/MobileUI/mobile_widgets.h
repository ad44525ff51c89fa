#pragma once
#include <QString>
#include <QWidget>

#include <functional>
#include <optional>

class QLabel;
class QToolButton;

// The title bar of a phone page: white, the title centred in black, and a back arrow at the
// left when the page has somewhere to go back to.
class MobileAppBar : public QWidget {
    Q_OBJECT
public:
    static constexpr int kHeight = 56;

    // `onBack` empty: no back arrow.
    MobileAppBar(const QString &title, std::function<void()> onBack, QWidget *parent = nullptr);

    QLabel *titleLabel() const { return _title; }
    QToolButton *backButton() const { return _back; }

private:
    QLabel *_title;
    QToolButton *_back = nullptr;
};

// An asset picture drawn as large as it fits, keeping its proportions, optionally in one
// colour (its own colours otherwise).
class SvgPicture : public QWidget {
    Q_OBJECT
public:
    SvgPicture(const QString &path, QSize preferred, std::optional<QColor> tint = std::nullopt,
               QWidget *parent = nullptr);

    QString path() const { return _path; }
    bool isValid() const;
    // The picture as painted at the widget's current size.
    QImage rendered() const;
    QSize sizeHint() const override { return _preferred; }
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    QString _path;
    QSize _preferred;
    std::optional<QColor> _tint;
};

// The phone pages' black action button with a white label.
class QPushButton;
QPushButton *makeMobileButton(const QString &label, QWidget *parent);
