#pragma once
#include <QWidget>

#include <functional>
#include <memory>
#include <vector>

class ProviderContainer;
class QToolButton;

// The phone layout's home: the late page and the leave page under a bottom bar. Only the
// page shown exists; leaving it discards what was typed there. When the service ends the
// session it goes back to the sign-in page.
class MainScreen : public QWidget {
    Q_OBJECT
public:
    explicit MainScreen(ProviderContainer &container, QWidget *parent = nullptr);
    ~MainScreen() override;

    // Shows the page at `value` (0 late, 1 leaves); the current one stays as it is.
    void changeIndex(int value);
    int selectedIndex() const { return _selectedIndex; }
    QWidget *currentPage() const { return _page; }
    QToolButton *navigationItem(int index) const { return _items.at(size_t(index)); }

private:
    void returnToSignIn();

    ProviderContainer &_container;
    int _userListener = 0;
    // The window may outlive the container at the end of a run.
    std::weak_ptr<const int> _userAlive;
    int _selectedIndex = -1;
    std::vector<std::function<QWidget *()>> _pages;
    std::vector<QToolButton *> _items;
    QWidget *_page = nullptr;
};
