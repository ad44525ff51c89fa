#pragma once
#include "Support/state_notifier.h"

#include <optional>
#include <string>

// The identity of a side-menu entry; none stands for no entry.
enum class WindowType { none, home, profile, leaves, shortLeave, advanceLeave, late, allLeaves, refresh, setting };

// "WindowType.home"
std::string toString(WindowType type);

// Which menu entry was chosen last and which one the pointer rests on.
struct HomeSelection {
    WindowType selected = WindowType::home;
    WindowType hovered = WindowType::none;

    HomeSelection copyWith(std::optional<WindowType> selected = std::nullopt,
                           std::optional<WindowType> hovered = std::nullopt) const
    {
        return HomeSelection{selected.value_or(this->selected), hovered.value_or(this->hovered)};
    }
    friend bool operator==(const HomeSelection &, const HomeSelection &) = default;
};

// The shared menu selection, so that every entry agrees on what is hovered and chosen.
class HomeProvider : public StateNotifier<HomeSelection> {
public:
    HomeProvider() : StateNotifier<HomeSelection>(HomeSelection{}) {}

    void changeHover(WindowType type) { setState(state().copyWith(std::nullopt, type)); }
    void changeSelection(WindowType type) { setState(state().copyWith(type, std::nullopt)); }
};
