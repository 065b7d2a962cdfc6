/*
 * Runs the owner's hook, when one is set, before the drop-down list opens.
 */
#include "app/PortCombo.h"

void CPortCombo::showPopup() {
  if (m_onOpen) m_onOpen();
  QComboBox::showPopup();
}
