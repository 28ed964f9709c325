/*
 * Fills in the node Append gives; without one the cell is skipped.
 */
#include "UnitDissolves.h"

void TDissolveList::Add(int32_t column, int32_t row) {
    if (TDissolveNode* node = Append()) {
        node->Column = column;
        node->Row = row;
    }
}
