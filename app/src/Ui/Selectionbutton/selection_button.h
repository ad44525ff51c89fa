#pragma once
#include "Providers/HomeProvider/home_provider.h"

#include <QIcon>
#include <QString>
#include <QWidget>

#include <functional>
#include <optional>

class QLabel;
class QSvgRenderer;

// One entry of the desktop side menu: a picture or icon and a label (and the profile's
// second line), black while hovered or selected, grey otherwise. Hover and selection are
// shared through homeProvider, so all entries agree.
class SelectionButton : public QWidget {
    Q_OBJECT
public:
    struct Options {
        QIcon icon; // null: none
        QString text;
        bool isDropDown = false;
        WindowType type = WindowType::none;
        bool isExpanded = false;
        bool keepSvgColors = false;
        std::optional<QString> fatherName;
        std::optional<QString> svgPath; // ":/assets/..."
        std::function<void()> onTap;
    };

    static constexpr int kWidth = 220;
    static constexpr int kPicture = 22;

    SelectionButton(HomeProvider &home, Options options, QWidget *parent = nullptr);
    ~SelectionButton() override;

    WindowType type() const { return _o.type; }
    QString text() const { return _o.text; }
    bool isExpanded() const { return _o.isExpanded; }
    bool isDropDown() const { return _o.isDropDown; }
    // What a click does: the entry's action, then it becomes the selected entry.
    void activate();
    // Black while hovered or selected, grey otherwise.
    QColor highlight() const;
    // The second line, "S/O " and the father's name, or empty.
    QString secondLine() const;
    // The picture as drawn now (tinted unless keepSvgColors).
    QImage picture() const;

    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;
    void enterEvent(QEnterEvent *event) override;
    void leaveEvent(QEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    // Space and Enter press the entry; the arrows move along the menu and open or close a group.
    void keyPressEvent(QKeyEvent *event) override;

private:
    HomeProvider &_home;
    Options _o;
    int _listener = 0;
    bool _highlighted = false;
};
