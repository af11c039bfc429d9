// The console window's widgets and commands.
#include "console_window.h"
#include "outbreak_page.h"
#include "text_coder_dialog.h"

#include "ui/session.h"

#include <QApplication>
#include <QHeaderView>
#include <QMenuBar>
#include <QRegularExpression>
#include <QSplitter>
#include <QStackedWidget>
#include <QStatusBar>
#include <QTableWidget>
#include <QTreeWidget>

namespace {

// Moves plug-in properties from the agent into a tree and a two-column list, and turns edited list
// cells back into policy values. RefreshProperties builds the tree and stores the plug-in id,
// section or rules flag on its nodes under these roles; ShowNode, SelectSection and EnforcePolicy
// go by those roles, not by the labels. A change of current node runs ShowNode, which fills the
// list from the agent. EnforcePolicy then reads the current node and the list together, so the
// list must still show that node's section.
enum Role { kPluginRole = Qt::UserRole, kSectionRole, kTypeRole, kRulesRole };

} // namespace

// The agent is held by reference and must outlive the window. The widgets are created without a
// parent; the splitter, the stacked pages and setCentralWidget take them over, so the window
// deletes them.
ConsoleWindow::ConsoleWindow(consoleagent::Agent& agent, const QString& server)
    : agent_(agent), server_(server), tree_(new QTreeWidget), list_(new QTableWidget(0, 2)),
      pages_(new QStackedWidget), outbreak_(new OutbreakPage) {
    setObjectName("console");
    setWindowTitle("Talvex Console");
    tree_->setObjectName("tree");
    tree_->setHeaderLabel("Servers");
    list_->setObjectName("list");
    list_->setHorizontalHeaderLabels({"Property", "Value"});
    list_->horizontalHeader()->setStretchLastSection(true);
    list_->setColumnWidth(0, 240);
    list_->verticalHeader()->hide();
    auto* split = new QSplitter;
    split->addWidget(tree_);
    pages_->addWidget(list_);
    pages_->addWidget(outbreak_);
    split->addWidget(pages_);
    split->setSizes({260, 540});
    setCentralWidget(split);
    resize(820, 520);
    statusBar()->setObjectName("status");

    QMenu* properties = menuBar()->addMenu("&Properties");
    properties->setObjectName("menuProperties");
    properties->addAction("&Refresh", this, [this] { RefreshProperties(); })->setObjectName("actionRefresh");
    QMenu* policy = menuBar()->addMenu("&Enforce policy");
    policy->setObjectName("menuPolicy");
    policy->addAction("&Enforce", this, [this] { EnforcePolicy(); })->setObjectName("actionEnforce");
    tasks_ = menuBar()->addMenu("&Run task");
    tasks_->setObjectName("menuTasks");
    QMenu* tools = menuBar()->addMenu("&Tools");
    tools->setObjectName("menuTools");
    tools
        ->addAction("&Save stores", this,
                    [this] {
                        std::string error;
                        // A plug-in that is not loaded is skipped, and a failed save does not stop
                        // the ones after it.
                        for (const std::string& id : consoleagent::Agent::PluginIds())
                            if (agent_.IsLoaded(id) && !agent_.Save(id, &error))
                                statusBar()->showMessage(QString::fromStdString(error));
                    })
        ->setObjectName("actionSave");
    tools->addAction("&Text coder...", this, [this] { OpenTextCoder()->show(); })
        ->setObjectName("actionTextCoder");

    // The slot takes just the new current item, which is null when the tree has none, so ShowNode
    // has to accept null.
    connect(tree_, &QTreeWidget::currentItemChanged, this, [this](QTreeWidgetItem* item) { ShowNode(item); });
}

void ConsoleWindow::Report(const char* exportName, const consoleagent::CallResult& result) {
    // A call that took place and succeeded reads like "SVPLUGIN_GetProperties: TRUE (0.012 s)".
    // The called flag is tested first because a result means nothing without a call.
    statusBar()->showMessage(QString("%1: %2 (%3 s)")
                                 .arg(exportName)
                                 .arg(!result.called  ? "not called"
                                      : result.result ? "TRUE"
                                                      : "FALSE")
                                 .arg(result.seconds, 0, 'f', 3));
}

void ConsoleWindow::RefreshProperties() {
    // This deletes the tree's items, so no QTreeWidgetItem pointer may be kept across a refresh.
    tree_->clear();
    // The root gets no plug-in role, which is how EnforcePolicy knows there is nothing to enforce
    // on it.
    auto* root = new QTreeWidgetItem(tree_, {server_});
    for (const std::string& id : consoleagent::Agent::PluginIds()) {
        std::string error;
        auto* plugin = new QTreeWidgetItem(root, {QString::fromStdString(id)});
        plugin->setData(0, kPluginRole, QString::fromStdString(id));
        // A plug-in that fails to load keeps its node, labelled "ID (error)", but gets no
        // sections, and the loop goes on with the next one.
        if (!agent_.Load(id, &error)) {
            plugin->setText(0, QString::fromStdString(id + " (" + error + ")"));
            continue;
        }
        Report("SVPLUGIN_GetProperties", agent_.GetProperties(id));
        // Only the section names are used here; ShowNode fetches the values when a section is
        // chosen.
        for (const auto& [section, values] : consoleagent::BySection(agent_.Properties(id))) {
            auto* node = new QTreeWidgetItem(plugin, {QString::fromStdString(section)});
            node->setData(0, kPluginRole, QString::fromStdString(id));
            node->setData(0, kSectionRole, QString::fromStdString(section));
        }
        // This node has the rules flag but no section role, so ShowNode swaps in the outbreak
        // page. Loading the library here means that SetRuleLibrary must be called before a
        // refresh, and that each refresh unticks the rules chosen earlier.
        if (id == consoleagent::kOutbreakPluginId) {
            auto* rules = new QTreeWidgetItem(plugin, {"Outbreak rules"});
            rules->setData(0, kPluginRole, QString::fromStdString(id));
            rules->setData(0, kRulesRole, true);
            outbreak_->Load(ruleLibrary_.toStdString());
        }
    }
    tree_->expandAll();
    // The change signal runs ShowNode for the root, which leaves the property list empty.
    tree_->setCurrentItem(root);
    FillTaskMenu();
}

void ConsoleWindow::FillTaskMenu() {
    tasks_->clear();
    for (const std::string& id : consoleagent::Agent::PluginIds())
        for (const std::string& task : agent_.TaskIds(id)) {
            QString name = QString::fromStdString(task);
            // The name is captured by copy because the action outlives this loop; the menu owns
            // the action and deletes it at the next clear.
            tasks_->addAction(name, this, [this, name] { RunTask(name); })->setObjectName("task:" + name);
        }
}

void ConsoleWindow::ShowNode(QTreeWidgetItem* item) {
    filling_ = true;
    list_->setRowCount(0);
    const bool rules = item && item->data(0, kRulesRole).toBool();
    // The cast gives both branches the common type QWidget*, which the conditional operator cannot
    // find from two unrelated widget classes.
    pages_->setCurrentWidget(rules ? static_cast<QWidget*>(outbreak_) : list_);
    if (item && item->data(0, kSectionRole).isValid()) {
        const std::string id = item->data(0, kPluginRole).toString().toStdString();
        const std::string section = item->data(0, kSectionRole).toString().toStdString();
        for (const consoleagent::Value& value : agent_.Properties(id)) {
            if (value.section != section)
                continue;
            int row = list_->rowCount();
            list_->insertRow(row);
            auto* name = new QTableWidgetItem(QString::fromStdString(value.name));
            // Names are read-only because ValueCell searches by them and EnforcePolicy sends them
            // back as the property names.
            name->setFlags(name->flags() & ~Qt::ItemIsEditable);
            list_->setItem(row, 0, name);
            auto* text = new QTableWidgetItem(QString::fromStdString(consoleagent::DisplayText(value)));
            // The cell holds plain text, so the type is kept beside it for EnforcePolicy to choose
            // between number and text.
            text->setData(kTypeRole, value.type);
            list_->setItem(row, 1, text);
        }
    }
    filling_ = false;
}

// Selecting the node runs ShowNode, so the list is already filled when this returns true. A
// missing role reads as an empty string, so an empty section matches the plug-in's own node.
bool ConsoleWindow::SelectSection(const std::string& id, const std::string& section) {
    for (QTreeWidgetItemIterator it(tree_); *it; ++it)
        if ((*it)->data(0, kPluginRole).toString().toStdString() == id &&
            (*it)->data(0, kSectionRole).toString().toStdString() == section) {
            tree_->setCurrentItem(*it);
            return true;
        }
    return false;
}

// The first row with exactly this name wins. The list owns the cell and deletes it at the next
// ShowNode, so the pointer must not be kept.
QTableWidgetItem* ConsoleWindow::ValueCell(const QString& name) const {
    for (int row = 0; row < list_->rowCount(); ++row)
        if (list_->item(row, 0)->text() == name)
            return list_->item(row, 1);
    return nullptr;
}

bool ConsoleWindow::ShownValue(const QString& name, QString* text) const {
    QTableWidgetItem* cell = ValueCell(name);
    if (cell)
        *text = cell->text();
    return cell != nullptr;
}

// This changes the cell alone. The agent learns of it in EnforcePolicy, and choosing another node
// before that drops the edit.
bool ConsoleWindow::EditShownValue(const QString& name, const QString& text) {
    QTableWidgetItem* cell = ValueCell(name);
    if (cell)
        cell->setText(text);
    return cell != nullptr;
}

bool ConsoleWindow::EnforcePolicy() {
    QTreeWidgetItem* item = tree_->currentItem();
    if (!item || !item->data(0, kPluginRole).isValid())
        return false;
    const std::string id = item->data(0, kPluginRole).toString().toStdString();
    if (item->data(0, kRulesRole).toBool())
        return EnforceOutbreakRules(id);
    // On the plug-in's own node the section is empty, so neither loop below sets a value before
    // the policy is enforced.
    const std::string section = item->data(0, kSectionRole).toString().toStdString();
    // A policy is the plug-in's whole set (the alerting plug-in replaces every recipient with it):
    // the other sections go as they were reported, the shown one as edited.
    for (const consoleagent::Value& value : agent_.Properties(id))
        if (value.section != section && !section.empty())
            agent_.SetPolicy(id, value);
    for (int row = 0; row < list_->rowCount() && !section.empty(); ++row) {
        consoleagent::Value value;
        value.section = section;
        value.name = list_->item(row, 0)->text().toStdString();
        value.type = list_->item(row, 1)->data(kTypeRole).toInt();
        // Type 1 travels in number, other types in text. toInt gives 0 for text that is not a
        // whole number, such as "12a".
        if (value.type == 1)
            value.number = list_->item(row, 1)->text().toInt();
        else
            value.text = list_->item(row, 1)->text().toStdString();
        agent_.SetPolicy(id, value);
    }
    const consoleagent::CallResult result = agent_.EnforcePolicy(id);
    Report("SVPLUGIN_EnforcePolicy", result);
    agent_.GetProperties(id);
    // The current item has not changed, so no signal would refill the list. Calling ShowNode
    // directly replaces the edits with what the agent now holds, even after a refusal.
    ShowNode(item);
    return result.called && result.result;
}

bool ConsoleWindow::EnforceOutbreakRules(const std::string& id) {
    std::vector<consoleagent::Value> policy;
    std::string error;
    // The texts are converted before any SetPolicy call, so a conversion error leaves the agent's
    // policy values untouched.
    if (!consoleagent::OutbreakPolicy(outbreak_->ChosenTexts(), &policy, &error)) {
        outbreak_->ShowResult(QString::fromStdString(error));
        return false;
    }
    for (const consoleagent::Value& value : policy)
        agent_.SetPolicy(id, value);
    const consoleagent::CallResult result = agent_.EnforcePolicy(id);
    Report("SVPLUGIN_EnforcePolicy", result);
    // The count shown is the first policy value's number, so this message depends on
    // OutbreakPolicy putting the rule count first.
    outbreak_->ShowResult(result.result ? QString("%1 rules sent.").arg(policy.empty() ? 0 : policy[0].number)
                                        : QString("The plug-in did not take the rules."));
    return result.called && result.result;
}

TextCoderDialog* ConsoleWindow::OpenTextCoder() {
    if (!coder_)
        coder_ = new TextCoderDialog(this);
    return coder_;
}

// Runs the task in every plug-in that lists the id; an id that none lists does nothing.
void ConsoleWindow::RunTask(const QString& taskId) {
    for (const std::string& id : consoleagent::Agent::PluginIds()) {
        auto ids = agent_.TaskIds(id);
        if (std::find(ids.begin(), ids.end(), taskId.toStdString()) != ids.end())
            Report("SVPLUGIN_EnforceTask", agent_.EnforceTask(id, taskId.toStdString()));
    }
}

QStringList ConsoleWindow::SaveNodeSnapshots(const QString& dir) {
    QStringList paths;
    QList<QTreeWidgetItem*> nodes;
    for (QTreeWidgetItemIterator it(tree_); *it; ++it)
        nodes.append(*it);
    for (QTreeWidgetItem* node : nodes) {
        tree_->setCurrentItem(node);
        QString name = node->text(0);
        for (QTreeWidgetItem* up = node->parent(); up; up = up->parent())
            name = up->text(0) + "-" + name;
        // Anything but ASCII letters, digits, "_" and "-" becomes "_", so the rules node under
        // server "Srv1" and plug-in "P" gives "Srv1-P-Outbreak_rules".
        name.replace(QRegularExpression("[^A-Za-z0-9_-]"), "_");
        QString path = talvexui::SaveSnapshot(this, dir, "console-" + name);
        if (!path.isEmpty())
            paths.append(path);
    }
    return paths;
}
