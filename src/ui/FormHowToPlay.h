#pragma once
// The dialog "How to play" (Help menu, F1): the rules in short and the controls as they are
// set now. Every text is a control of its own, so a language pack translates it.

#include <QDialog>
#include <QString>
#include <utility>
#include <vector>

class QLabel;
class QPushButton;

class TfrmHowToPlay : public QDialog {
    Q_OBJECT

  public:
    explicit TfrmHowToPlay(QWidget* parent = nullptr);

    // One line per control: its caption ("Move left:") and the key that makes it ("Left").
    // The mouse line comes after them.
    void ShowControls(const std::vector<std::pair<QString, QString>>& keys, const QString& mouse);

    QLabel* lblGoal = nullptr;
    QLabel* lblTurns = nullptr;
    QLabel* lblGroups = nullptr;
    QLabel* lblEnd = nullptr;
    QLabel* lblStart = nullptr;
    QLabel* lblControlsTitle = nullptr;
    QLabel* lblKeys = nullptr; // filled by ShowControls
    QPushButton* btnClose = nullptr;
};
