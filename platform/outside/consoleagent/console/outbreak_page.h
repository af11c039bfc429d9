// The outbreak plug-in's page: the rules of the rule library to choose from; the chosen ones, in
// the library's order, are the outbreak policy.
#pragma once
#include "consoleagent/outbreak_rules.h"

#include <QWidget>

#include <string>
#include <vector>

class QLabel;
class QListWidget;

class OutbreakPage : public QWidget {
  public:
    explicit OutbreakPage(QWidget* parent = nullptr);
    // The library's rules, all unchosen; false with the reason shown when it cannot be read.
    bool Load(const std::string& libraryPath);
    void Choose(const std::string& name, bool chosen);
    std::vector<std::string> ChosenTexts() const;
    void ShowResult(const QString& text);

  private:
    QListWidget* rules_;
    QLabel* note_;
    std::vector<consoleagent::LibraryRule> library_;
};
