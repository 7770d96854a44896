#include "ADBSQLData.h"

#include "ADBDataTypes.h"
#include "ADBExcept.h"
#include "ADBExprNodes.h"
#include "ADBExpressions.h"
#include "ADBQuery.h"
#include "ADBTable.h"
#include "ADBVariant.h"

#include <cstring>

namespace {

std::unique_ptr<TADBExpression> NewExpression(const TADBQuery& query) {
  auto expr = std::make_unique<TADBExpression>();
  expr->InMemory = const_cast<TADBQuery&>(query).InMemory();
  expr->DatabaseName = query.DatabaseName();
  expr->SessionName = query.SessionName();
  return expr;
}

// The bytes of a text value up to its terminating zero.
int64_t TextByteLength(const TADBVariant& value) {
  if (value.Data == nullptr || value.Size <= 0) return 0;
  if (value.IsWide()) {
    const auto* p = static_cast<const char16_t*>(value.Data);
    const int32_t units = value.Size / 2;
    int32_t n = 0;
    while (n < units && p[n] != 0) ++n;
    return static_cast<int64_t>(n) * 2;
  }
  const auto* p = static_cast<const char*>(value.Data);
  return static_cast<int64_t>(strnlen(p, static_cast<size_t>(value.Size)));
}

}  // namespace

void AssignVariantToField(const TADBVariant* value, TField& field) {
  if (value == nullptr) RaiseADB(30359, TADBMsg::SValueIsNull);
  if (value->IsNull()) {
    field.Clear();
    return;
  }
  switch (field.DataType()) {
    case ftDate:
      field.SetAsDateTime(value->GetAsDate());
      break;
    case ftTime:
      field.SetAsDateTime(value->GetAsTime());
      break;
    case ftDateTime:
    case ftTimeStamp:
      field.SetAsDateTime(value->GetAsDateTime());
      break;
    case ftBytes:
      field.SetData(value->Data);
      break;
    case ftBlob:
    case ftMemo:
    case ftGraphic:
    case ftFmtMemo:
    case ftWideMemo: {
      std::unique_ptr<TStream> stream = field.DataSet()->CreateBlobStream(&field, bmWrite);
      const int64_t length = value->IsText() ? TextByteLength(*value) : value->Size;
      if (length > 0) stream->Write(value->Data, length);
      break;
    }
    case ftLargeint:
      field.SetAsLargeInt(value->GetAsLargeInt());
      break;
    default:
      field.SetAsVariant(value->GetAsVariant());
      break;
  }
}

// ---------------------------------------------------------------------------
// INSERT

TADBSQLInsert::TADBSQLInsert(TADBLexer& lexer, TADBQuery& query) : TADBSQLCommand(lexer, query) {}

TADBSQLInsert::~TADBSQLInsert() = default;

void TADBSQLInsert::Parse() {
  PrepareParameterNodes();
  if (!ReadToken()) RaiseADB(30204, TADBMsg::SBlankSQLCommand);
  if (!NextToken()) RaiseEnd(30205);
  if (!IsWord(adbkw::INTO)) RaiseExpected(30206, "INTO");
  NextToken();
  ParseTableName();

  if (Token.TokenType == tktLeftParenthesis) {
    for (;;) {
      NextToken();
      if ((tsNameOrWord & TokenBit(Token.TokenType)) == 0)
        RaiseFound(2156, TADBMsg::SFieldNameExpectedButFoundAtLine);
      ColumnNames.Add(Token.Text);
      ExpectNextToken(tsParenOrComma, 30212, TADBMsg::SRightParenOrCommaSymbolExpectedButFound);
      if (Token.TokenType == tktRightParenthesis) break;
    }
    if (!NextToken()) RaiseEnd(30213);
  }

  if (IsWord(adbkw::VALUES)) {
    ExpectNextToken(TokenBit(tktLeftParenthesis), 30214,
                    TADBMsg::SLeftParenSymbolExpectedButFoundAtLine);
    for (;;) {
      if (!NextToken()) RaiseEnd(30203);
      std::unique_ptr<TADBExpression> expr = NewExpression(*Query);
      expr->ParseExpression(*Lexer);
      const bool more = ReadToken();
      if (expr->IsEmpty()) RaiseFound(30357, TADBMsg::SErrorParsingParameterAtLineColumn);
      CollectParameterNodes(*expr);
      Values.push_back(std::move(expr));
      if (!more) RaiseEnd(30203);
      if (Token.TokenType == tktRightParenthesis) break;
      // Values are separated by "," only: anything else would silently
      // drop what stands between two values.
      if (Token.TokenType != tktComma)
        RaiseFound(30209, TADBMsg::SRightParenOrCommaSymbolExpectedButFound);
    }
    NextToken();
    CheckStatementEnd(30207);
    if (ColumnNames.Count() > 0 && ColumnNames.Count() != static_cast<int>(Values.size()))
      RaiseADBFmt(30208, "Column count (%d) does not equal value count (%d)", ColumnNames.Count(),
                  static_cast<int32_t>(Values.size()));
    return;
  }
  // Only the end of the statement gives a row of defaults.
  CheckStatementEnd(30207);
}

void TADBSQLInsert::Execute(TADBQuery& query, bool /*open*/, bool& /*readOnly*/, bool /*live*/) {
  RowsAffected = 0;
  auto table = std::make_unique<TADBTable>(nullptr);
  SetupDataSet(*table);
  table->RecordEventSender = &query;
  table->Open();
  InsertValues(*table);
  table->Close();
}

void TADBSQLInsert::InsertValues(TADBTable& table) {
  table.Insert();
  try {
    for (size_t i = 0; i < Values.size(); ++i) {
      TField* field = ColumnNames.Count() > 0 ? table.FieldByName(ColumnNames[static_cast<int>(i)])
                                              : table.Fields()[static_cast<int>(i)];
      TADBVariant* value = Values[i]->GetValue(true);
      if (value == nullptr)
        RaiseADBFmt(30356, TADBMsg::SParameterValueUndefinedFieldNameType,
                    ColumnNames.Count() > 0 ? ColumnNames[static_cast<int>(i)] : field->FieldName(),
                    AdvancedFieldTypeToName(FieldTypeToAdvancedFieldType(field->DataType())));
      AssignVariantToField(value, *field);
    }
    table.Post();
  } catch (...) {
    table.Cancel();
    throw;
  }
  RowsAffected = 1;
}
