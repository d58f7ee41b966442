// The program's entry point: the toolkit creates the one MainApp and calls its OnInit.
#include "frame.h"

wxIMPLEMENT_APP(MainApp);
