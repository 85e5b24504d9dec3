/*
 * Logs a rejected value's message as a warning and puts the dictionary's text for it on the field.
 */
#include "osmod/fieldcheck.h"

void rejectField(CModuleLogBook& book, ISimpleMessageDictionary& dictionary, IScreenField& field,
                 const CFieldVerdict& verdict) {
    book.setParameters(verdict.params);
    book.message(verdict.id, KIND_WARNING, __LINE__);
    field.setErrorText(dictionary.getMessage(verdict.id, verdict.params));
}
