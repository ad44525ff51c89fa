#pragma once
#include <QStringList>
#include <QWidget>

#include <optional>
#include <string>

class ProviderContainer;
class QVBoxLayout;
class RecordingStateView;

// The desktop frame's side menu: the profile, the page entries (Leaves opens its two
// entries below it), Refresh, Settings and the version, with the recording state at the
// bottom. It follows the session and the version by being rebuilt.
class SideMenu : public QWidget {
    Q_OBJECT
public:
    explicit SideMenu(ProviderContainer &container, QWidget *parent = nullptr);

    void rebuild();
    // Lets go of what follows the container: the entries and the recording state.
    void detach();

    bool isLeavesOpen() const { return _isLeavesOpen; }
    RecordingStateView *recordingState() const { return _recordingState; }
    // The entries' labels, top to bottom (the profile entry by its first line).
    QStringList texts() const;
    // Clicks the entry with this label, as a person would.
    bool clickEntry(const QString &text);
    // The entries Tab reaches, top to bottom.
    QList<QWidget *> tabChain() const;

    // The profile text: the name, else the e-mail's part before the first "@".
    static QString profileText(const std::optional<std::string> &name, const std::string &email);

Q_SIGNALS:
    // New entries exist: the frame orders its Tab chain again.
    void rebuilt();

private:
    ProviderContainer &_container;
    QVBoxLayout *_layout;
    QWidget *_body = nullptr;
    RecordingStateView *_recordingState = nullptr;
    bool _isLeavesOpen = false;
};
