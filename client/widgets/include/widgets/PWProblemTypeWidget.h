// One problem type of the help form: a check box with the type's text.
#pragma once

#include <QString>
#include <QWidget>
#include <memory>

class QListWidget;
namespace Ui {
class PWProblemTypeWidget;
}

class PWProblemTypeWidget : public QWidget {
    Q_OBJECT

public:
    explicit PWProblemTypeWidget(QListWidget* parent = nullptr);
    ~PWProblemTypeWidget() override;

    void SetProblem(int id, QString text);
    int GetProblemId() const { return m_problemId; }
    bool IsChecked() const { return m_checked; }

signals:
    void hasChecked(bool bChecked, int id);

private slots:
    void onCheckBoxToggled(bool bChecked);

private:
    std::unique_ptr<Ui::PWProblemTypeWidget> ui;
    int m_problemId = -1;
    QString m_problemText;
    bool m_checked = false;
};
