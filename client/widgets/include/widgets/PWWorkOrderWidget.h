// The help form: the problem types the student ticks, whose problem it is, a remark; commit
// sends the ticket and shows the title bar's help-progress button.
#pragma once

#include <QVariantList>
#include <QWidget>
#include <memory>
#include <string>

struct PWHelpRequest;
namespace Ui {
class PWWorkOrderWidget;
}

class PWWorkOrderWidget : public QWidget {
    Q_OBJECT

public:
    explicit PWWorkOrderWidget(QWidget* parent = nullptr);
    ~PWWorkOrderWidget() override;

    void SetClassroomId(std::string classroomId);
    // The ticket as the form has filled it so far.
    const PWHelpRequest& GetHelpRequest() const { return *m_request; }

signals:
    void showQueryWorkOrderButton();

public slots:
    // Elements are maps with "id" and "cnContent".
    void addProblemType(QVariantList list);
    void onCommitButtonClicked();

private slots:
    void onProblemChecked(bool bChecked, int id);
    void onComboBoxIndexChanged(int index);

protected:
    void showEvent(QShowEvent* event) override;

private:
    void UpdateCommitButton();

    std::unique_ptr<Ui::PWWorkOrderWidget> ui;
    std::unique_ptr<PWHelpRequest> m_request;
    std::string m_classroomId;
};
