/*
 * Defines the serial port settings with their starting values.
 */
#include "runstate.h"

QString PortNumber = QStringLiteral("/dev/ttyS1");
int BaudSpeed = 57600;
int DataBit = 8;
int StopBit = 0;
