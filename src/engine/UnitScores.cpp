/*
 * Fills in the node Append gives; without one nothing is shown.
 */
#include "UnitScores.h"

void TScoreList::Add(int32_t points, int32_t column, int32_t row) {
    if (TScoreNode* node = Append()) {
        node->Points = points;
        node->Column = column;
        node->Row = row;
    }
}
