#pragma once
// The port list: a drop-down list that lets its owner bring the entries up to
// date each time the user opens it.

#include <QComboBox>

#include <functional>

class CPortCombo : public QComboBox {
 public:
  using QComboBox::QComboBox;

  // Runs just before the list opens.
  std::function<void()> m_onOpen;

  void showPopup() override;
};
