/*
 * A popup form that collects a problem report and sends it. m_request is the shared state: the
 * constructor sets its constant fields, showEvent clears the last report's choices, the slots
 * store ticked problems and the chosen person, and onCommitButtonClicked adds the rest and sends
 * it. Problem types come from the studentProblemType signal of PWNetworkRequest. Since showEvent
 * empties that list, the signal has to arrive after the form is shown for its rows to remain.
 */
#include "widgets/PWWorkOrderWidget.h"

#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QStyledItemDelegate>
#include <QTextEdit>
#include <QVBoxLayout>
#include <algorithm>

#include "RoomStyles.h"
#include "liveroom/ZRNativeRoomToolHelper.h"
#include "liveroom/ZRUserManager.h"
#include "roomservice/PWHelpRequest.h"
#include "roomservice/PWNetworkRequest.h"
#include "widgets/PWProblemTypeWidget.h"
#include "widgets/RoomResources.h"

namespace Ui {
// Builds the form and keeps plain pointers to its parts. Widgets are owned by their Qt parents,
// and the nested layouts pass to the form through addLayout.
class PWWorkOrderWidget {
public:
    QVBoxLayout* verticalLayout;
    QWidget* widget;
    QVBoxLayout* formLayout;
    QLabel* label;
    QListWidget* listWidget;
    QLabel* label_2;
    QComboBox* comboBox;
    QLabel* label_3;
    QTextEdit* textEdit;
    QPushButton* commitButton;

    void setupUi(QWidget* w) {
        w->setObjectName(QStringLiteral("PWWorkOrderWidget"));
        w->resize(276, 436);
        verticalLayout = new QVBoxLayout(w);
        verticalLayout->setContentsMargins(0, 0, 0, 0);
        widget = new QWidget(w);
        widget->setObjectName(QStringLiteral("widget"));
        widget->setMinimumHeight(100);
        formLayout = new QVBoxLayout(widget);
        formLayout->setSpacing(18);
        formLayout->setContentsMargins(12, 18, 12, 18);

        auto* problems = new QVBoxLayout();
        problems->setSpacing(12);
        label = Caption("label", "请选择您遇到的问题类型");
        problems->addWidget(label);
        listWidget = new QListWidget(widget);
        listWidget->setObjectName(QStringLiteral("listWidget"));
        listWidget->setFixedHeight(118);
        problems->addWidget(listWidget);
        formLayout->addLayout(problems);

        auto* person = new QVBoxLayout();
        person->setSpacing(12);
        label_2 = Caption("label_2", "选择您要反馈谁的问题");
        person->addWidget(label_2);
        comboBox = new QComboBox(widget);
        comboBox->setObjectName(QStringLiteral("comboBox"));
        comboBox->setMinimumSize(101, 32);
        comboBox->setFixedHeight(32);
        person->addWidget(comboBox);
        auto* remark = new QVBoxLayout();
        remark->setSpacing(12);
        label_3 = Caption("label_3", "备注");
        remark->addWidget(label_3);
        textEdit = new QTextEdit(widget);
        textEdit->setObjectName(QStringLiteral("textEdit"));
        textEdit->setFixedHeight(64);
        textEdit->setPlaceholderText(QString::fromUtf8("请输入备注内容"));
        remark->addWidget(textEdit);
        person->addLayout(remark);
        formLayout->addLayout(person);

        commitButton = new QPushButton(QString::fromUtf8("提交"), widget);
        commitButton->setObjectName(QStringLiteral("commitButton"));
        commitButton->setFixedHeight(32);
        formLayout->addWidget(commitButton);
        verticalLayout->addWidget(widget);

        w->setStyleSheet(
            QStringLiteral(
                "#widget{background:#13161A;border:1px solid rgba(204,203,203,1);}"
                "#label,#label_2,#label_3{font-size:13px;font-weight:bold;color:white;"
                "font-family:Microsoft Yahei;}"
                "#comboBox{border:1px solid rgba(204,203,203,1);background:rgba(19,22,26,1);"
                "color:white;font-size:13px;font-family:Microsoft Yahei;padding-left:8px;}"
                "#comboBox QLineEdit{background:transparent;color:white;border:none;}"
                "#comboBox::drop-down{subcontrol-origin:padding;subcontrol-position:top right;"
                "width:32px;border:none;}"
                "#comboBox::down-arrow{image:url(:/Res/arrow_down.png);}"
                "#comboBox::down-arrow:on{image:url(:/Res/arrow_up.png);}"
                "#comboBox QAbstractItemView{background:rgba(19,22,26,1);color:white;"
                "border:1px solid rgba(204,203,203,1);outline:none;}"
                "#comboBox QAbstractItemView::item{height:32px;}"
                "#comboBox QAbstractItemView::item:hover{background:rgba(137,139,141,1);}"
                "#listWidget{background:rgba(19,22,26,1);border:none;outline:none;}"
                "#listWidget::item{height:32px;background:rgba(19,22,26,1);}"
                "#listWidget::item:hover{background:rgba(137,139,141,1);}"
                "#commitButton{background:rgba(59,130,255,1);font-size:14px;color:white;"
                "border:none;font-family:Microsoft Yahei;}"
                "#commitButton:disabled{background:rgba(137,139,141,1);}"
                "#textEdit{border:1px solid rgba(204,203,203,1);background:rgba(19,22,26,1);"
                "color:white;font-size:13px;font-family:Microsoft Yahei;}") +
            roomstyle::ScrollBars());
    }

private:
    // Uses widget as the parent, so setupUi has to create widget before it asks for the first
    // caption.
    QLabel* Caption(const char* name, const char* text) {
        auto* caption = new QLabel(QString::fromUtf8(text), widget);
        caption->setObjectName(QLatin1String(name));
        return caption;
    }
};
}  // namespace Ui

PWWorkOrderWidget::PWWorkOrderWidget(QWidget* parent)
    : QWidget(parent), ui(new Ui::PWWorkOrderWidget), m_request(new PWHelpRequest) {
    roomwidgets::InitResources();
    ui->setupUi(this);
    // role is reset on each show and follows the chosen person. The other three keep these values
    // for every report.
    m_request->equipmentName = "Windows";
    m_request->role = 0;
    m_request->type = 0;
    m_request->dataSource = 11;

    // An editable box has a line edit, which can show a hint while nobody is chosen. This call
    // must come first because lineEdit() is null on a box that is not editable. Disabling the line
    // edit and refusing focus then stops typing.
    ui->comboBox->setEditable(true);
    ui->comboBox->lineEdit()->setEnabled(false);
    ui->comboBox->lineEdit()->setFocusPolicy(Qt::NoFocus);
    ui->comboBox->lineEdit()->setPlaceholderText(QStringLiteral("Please Select"));
    // With the box's default delegate, the style's item height may have no effect in the drop-down
    // list.
    ui->comboBox->setItemDelegate(new QStyledItemDelegate(ui->comboBox));
    ui->commitButton->setEnabled(false);

    connect(&PWNetworkRequest::Instance(), &PWNetworkRequest::studentProblemType, this,
            &PWWorkOrderWidget::addProblemType);
    connect(ui->commitButton, &QPushButton::clicked, this,
            &PWWorkOrderWidget::onCommitButtonClicked);
    connect(ui->comboBox, QOverload<int>::of(&QComboBox::currentIndexChanged), this,
            &PWWorkOrderWidget::onComboBoxIndexChanged);
    // A popup closes when the user clicks outside it, and the next show starts an empty report.
    setWindowFlags(Qt::Popup | Qt::FramelessWindowHint);
}

PWWorkOrderWidget::~PWWorkOrderWidget() {
    // QObject would drop the connection too, but only in its own destructor, after this class's
    // members are gone.
    disconnect(&PWNetworkRequest::Instance(), &PWNetworkRequest::studentProblemType, this,
               &PWWorkOrderWidget::addProblemType);
}

void PWWorkOrderWidget::SetClassroomId(std::string classroomId) {
    m_classroomId = std::move(classroomId);
}

// Every show begins a new report. Clearing the combo box signals index -1, which
// onComboBoxIndexChanged ignores, so the person's fields are reset here by hand.
void PWWorkOrderWidget::showEvent(QShowEvent* event) {
    ui->comboBox->clear();
    ui->textEdit->clear();
    ui->listWidget->clear();
    m_request->role = 0;
    m_request->questionAccountId.clear();
    m_request->comments.clear();
    m_request->problemIds.clear();
    UpdateCommitButton();

    for (const ZRRoomUser& user : ZRNativeRoomToolHelper::Instance()->GetUsers()) {
        // An empty combo box selects the first item it receives. The index then goes from -1 to 0
        // and is put back to -1, and later additions leave it there.
        const int before = ui->comboBox->currentIndex();
        // The order of the two strings is a contract with onComboBoxIndexChanged, which reads the
        // role at 0 and the uid at 1.
        ui->comboBox->addItem(QString::fromStdString(user.name),
                              QStringList{QString::number(user.role), QString::number(user.uid)});
        // Nobody is chosen until the student picks a person.
        ui->comboBox->setCurrentIndex(before);
    }
    activateWindow();
    QWidget::showEvent(event);
}

// A new list replaces the rows of the previous one instead of adding to them.
void PWWorkOrderWidget::addProblemType(QVariantList list) {
    ui->listWidget->clear();
    for (const QVariant& element : list) {
        const QVariantMap problem = element.toMap();
        auto* item = new QListWidgetItem(ui->listWidget);
        item->setSizeHint(QSize(234, 32));
        auto* row = new PWProblemTypeWidget(ui->listWidget);
        // A missing key gives id 0 or an empty text, so an incomplete entry still produces a row.
        row->SetProblem(problem.value(QStringLiteral("id")).toInt(),
                        problem.value(QStringLiteral("cnContent")).toString());
        connect(row, &PWProblemTypeWidget::hasChecked, this, &PWWorkOrderWidget::onProblemChecked);
        ui->listWidget->setItemWidget(item, row);
    }
}

// Keeps problemIds free of duplicates, in the order of ticking. Ticking id 7 twice stores "7"
// once, and unticking an id that is not stored changes nothing.
void PWWorkOrderWidget::onProblemChecked(bool bChecked, int id) {
    const std::string text = std::to_string(id);
    auto& ids = m_request->problemIds;
    const auto at = std::find(ids.begin(), ids.end(), text);
    if (bChecked && at == ids.end()) ids.push_back(text);
    if (!bChecked && at != ids.end()) ids.erase(at);
    UpdateCommitButton();
}

void PWWorkOrderWidget::onComboBoxIndexChanged(int index) {
    // Index -1 comes from clearing the box or from undoing the automatic selection in showEvent.
    // It carries no person to store.
    if (index == -1) return;
    const QStringList data = ui->comboBox->currentData().toStringList();
    // value() returns an empty string past the end of the list, so missing data gives role 0 and
    // an empty account id.
    m_request->role = data.value(0).toInt();
    m_request->questionAccountId = data.value(1).toStdString();
    UpdateCommitButton();
}

// Tests the combo box's index and not questionAccountId, because the automatic selection in
// showEvent can leave an id in the request while nobody is chosen. Ids change only through
// ticking, so each tick and each choice calls this again.
void PWWorkOrderWidget::UpdateCommitButton() {
    ui->commitButton->setEnabled(!m_request->problemIds.empty() &&
                                 ui->comboBox->currentIndex() != -1);
}

void PWWorkOrderWidget::onCommitButtonClicked() {
    // The remark is read only now, so edits need no slot of their own. It is optional and may be
    // empty.
    m_request->comments = ui->textEdit->toPlainText().toUtf8().toStdString();
    m_request->accountType = ZRUserManager::Instance()->IsStudent() ? "1" : "2";
    m_request->requesterId = std::to_string(ZRUserManager::Instance()->GetUid());
    // Both fields take the id from SetClassroomId, which has to be called before committing or
    // they are sent empty.
    m_request->objectId = m_classroomId;
    m_request->classroomId = m_classroomId;
    m_request->courseType = 0;
    PWNetworkRequest::Instance().sendStudentProblem(*m_request);
    emit showQueryWorkOrderButton();
    close();
}
