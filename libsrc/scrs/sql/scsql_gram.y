/* scsql_gram: the grammar of client SQL statements and the parse tree its actions build.
 *
 * The productions stand in their fixed order: where two productions could reduce the same input, the one
 * written first wins (x = (SELECT ...) is a comparison with a subquery, not a parenthesised primary), so
 * the order is part of the grammar. The conflicts are counted below; the build fails if they change.
 * Every action that builds a node stores it as the parse root; after a failed parse the root is the last
 * node built, and every other node is freed: those still on the parser's stack by the destructor, those of
 * a rule whose own node could not be made by that action (bison pops them without the destructor). */

%define api.pure full
%define api.prefix {scsql_}
%define api.token.prefix {TK_}
%parse-param {ScsqlCtx *ctx}
%lex-param {ScsqlCtx *ctx}
/* Conflicts: 4 shift/reduce and 19 reduce/reduce, all resolved by bison's defaults (shift; the production
 * written first). The build runs bison through bison_conflicts.cmake, which fails when either count changes
 * (bison itself accepts an expected reduce/reduce count only for GLR parsers). */

%code requires {
#include "scrs/sql/ptree.h"
struct ScsqlCtx;
}

%code {
/* Parser stacks: 200 entries at first, doubled when full, at most 10000 ("memory exhausted" beyond). */
#define YYINITDEPTH 200
#define YYMAXDEPTH 10000

#include "scrs/sql/nodekind.h"
#include "scrs/sql/scsql.h"

/* Leaf from a token text (null when there is no text or no memory). */
static ParseNode *scsql_Leaf(ScsqlCtx *ctx, uint32_t kind, const char *text)
{
    return text != nullptr ? pn_ArenaLeafNew(ctx->arena, kind, text) : nullptr;
}

/* Node over fresh children that the action made itself: on any failure the children are freed too. The
 * template, here and in scsql_Node, is a literal of the grammar, kept without a copy. */
static ParseNode *scsql_Own(ScsqlCtx *ctx, uint32_t kind, const char *tmpl, uint32_t n, ParseNode *a,
                            ParseNode *b = nullptr, ParseNode *c = nullptr)
{
    ParseNode *kids[3] = {a, b, c};
    bool ok = true;
    for (uint32_t i = 0; i < n; i++)
        ok = ok && kids[i] != nullptr;
    ParseNode *node = ok ? pn_ArenaNodeNew(ctx->arena, kind, tmpl, n, kids) : nullptr;
    if (node == nullptr)
        for (uint32_t i = 0; i < n; i++)
            pn_Free(&kids[i], pn_StrFree);
    return node;
}

/* Node over children taken from the parser's stack. When it cannot be made the action ends the parse, and
 * bison pops that rule's symbols without their destructors: the children are freed here, except the parse
 * root, which the analysis record keeps. */
static ParseNode *scsql_Node(ScsqlCtx *ctx, uint32_t kind, const char *tmpl, uint32_t n, ParseNode *c1,
                             ParseNode *c2 = nullptr, ParseNode *c3 = nullptr, ParseNode *c4 = nullptr,
                             ParseNode *c5 = nullptr, ParseNode *c6 = nullptr)
{
    ParseNode *kids[6] = {c1, c2, c3, c4, c5, c6};
    ParseNode *node = pn_ArenaNodeNew(ctx->arena, kind, tmpl, n, kids);
    if (node == nullptr) {
        for (uint32_t i = 0; i < n && i < 6; i++)
            if (kids[i] != ctx->root)
                pn_Free(&kids[i], pn_StrFree);
    }
    return node;
}

#define KEEP(dst, expr)                                                                                    \
    do {                                                                                                   \
        ParseNode *n_ = (expr);                                                                            \
        if (n_ == nullptr)                                                                                 \
            YYNOMEM;                                                                                       \
        ctx->root = n_;                                                                                    \
        (dst) = n_;                                                                                        \
    } while (0)
#define LEAF(dst, k, t) KEEP(dst, scsql_Leaf(ctx, (k), (t)))
#define NODE(dst, k, t, ...) KEEP(dst, scsql_Node(ctx, (k), (t), __VA_ARGS__))

#define C1 PN_C1
#define C2 PN_C2
#define C3 PN_C3
#define C4 PN_C4
#define C5 PN_C5
#define C6 PN_C6
#define VENDOR_OPEN_TEXT " --(* VENDOR(Microsoft), PRODUCT(ODBC) "
#define VENDOR_CLOSE_TEXT " *)--"
}

%union {
    ParseNode *node;
    const char *text;
}

%destructor { if ($$ != ctx->root) pn_Free(&$$, pn_StrFree); } <node>

%token <text> IDENT 258 STRING 259 INT 260 DECIMAL 261 FLOAT 262 COMPARISON 263 SET_FUNCTION 264
%token <text> ESCAPE_CLAUSE 265 DATE_LIT 266 TIME_LIT 267 TIMESTAMP_LIT 268 HEX_LIT 269 OUTER_COMPARISON 270
%token CONCAT 271 OR 272 AND 273 NOT 274 UNUSED_275 275
%token ALL 276 ANY 277 AS 278 ASC 279 BETWEEN 280 BY 281 CURRENT 282 DELETE 283 DESC 284 DISTINCT 285
%token EXISTS 286 FN 287 FROM 288 FULL 289 GROUP 290 HAVING 291 IN 292 INNER 293 IS 294 INSERT 295 INTO 296
%token JOIN 297 LEFT 298 LIKE 299 NULL 300 OF 301 OJ 302 ON 303 OUTER 304 ORDER 305
%token OTHER_STATEMENT 306 PARAM 307
%token PERCENT 308 RIGHT 309 SELECT 310 SET 311 UNION 312 UPDATE 313 USER 314 VALUES 315 WHERE 316 WITH 317
%token TIES 318 TOP 319 CASE 320 ELSE 321 END 322 THEN 323 WHEN 324
%token VENDOR_OPEN 325 VENDOR_CLOSE 326 LBRACE 327 RBRACE 328 CALL_OPEN 329

%left OR
%left AND
%precedence NOT

%type <node> statement dml_statement other_statement call_statement positioned_delete searched_delete
%type <node> insert_statement insert_source select_statement query_spec set_quantifier top_percent top_ties
%type <node> select_options positioned_update assignment_list assignment searched_update where_opt select_list
%type <node> table_expr table_list table_primary table_ref derived_table joined_table join_type inner_join
%type <node> outer_join_side outer_opt where_clause group_by_opt column_list having_opt order_by_opt union_opt
%type <node> insert_columns_opt union_clause order_by_clause sort_list sort_item direction_opt condition
%type <node> predicate outer_comparison comparison between_predicate like_predicate like_escape_opt
%type <node> escape_clause null_test in_predicate value_list quantified_comparison quantifier
%type <node> exists_predicate subquery expr term factor primary as_opt select_item in_value like_pattern
%type <node> set_function literal table_name column_ref table_part column_name column_alias cursor_name param
%type <node> table_alias int_literal comparison_op outer_comparison_op set_function_name digit_literal
%type <node> datetime_escape date_escape time_escape timestamp_escape date_literal time_literal
%type <node> timestamp_literal oj_escape function_escape function_call function_name function_args
%type <node> brace_open brace_close vendor_open vendor_close simple_case simple_when_list simple_when
%type <node> searched_case searched_when_list searched_when

%start statement

%%

statement
    : dml_statement                 { $$ = $1; scsql_begin_initial(ctx); }
    | other_statement               { $$ = $1; }
    | call_statement                { $$ = $1; }
    ;

dml_statement
    : select_statement              { $$ = $1; }
    | positioned_delete             { $$ = $1; }
    | searched_delete               { $$ = $1; }
    | insert_statement              { $$ = $1; }
    | positioned_update             { $$ = $1; }
    | searched_update               { $$ = $1; }
    ;

other_statement
    : OTHER_STATEMENT               { LEAF($$, NK_OTHER_STATEMENT, ""); }
    ;

call_statement
    : CALL_OPEN                     { LEAF($$, NK_CALL_ESCAPE, ""); }
    ;

positioned_delete
    : DELETE FROM table_name WHERE CURRENT OF cursor_name
        { NODE($$, NK_POSITIONED_DELETE, "DELETE FROM " C1 " WHERE CURRENT OF " C2, 2, $3, $7); }
    ;

searched_delete
    : DELETE FROM table_name where_opt
        { NODE($$, NK_SEARCHED_DELETE, "DELETE FROM " C1 " " C2, 2, $3, $4); }
    ;

insert_statement
    : INSERT INTO table_name insert_columns_opt insert_source
        { NODE($$, NK_INSERT, "INSERT INTO " C1 " " C2 " " C3, 3, $3, $4, $5); }
    ;

insert_source
    : VALUES '(' value_list ')'     { NODE($$, NK_INSERT_SOURCE, C1, 1, $3); }
    | query_spec                    { NODE($$, NK_INSERT_SOURCE, C1, 1, $1); }
    ;

select_statement
    : query_spec order_by_opt       { NODE($$, NK_SELECT_STATEMENT, C1 " " C2, 2, $1, $2); }
    ;

query_spec
    : SELECT select_options select_list table_expr
        { NODE($$, NK_QUERY_SPEC, "SELECT " C1 " " C2 " " C3, 3, $2, $3, $4); }
    ;

set_quantifier
    : %empty                        { LEAF($$, NK_SET_QUANTIFIER, ""); }
    | ALL                           { LEAF($$, NK_SET_QUANTIFIER, "ALL"); }
    | DISTINCT                      { LEAF($$, NK_SET_QUANTIFIER, "DISTINCT"); }
    ;

top_percent
    : %empty                        { LEAF($$, NK_SELECT_OPTIONS, ""); }
    | PERCENT                       { LEAF($$, NK_SELECT_OPTIONS, "PERCENT"); }
    ;

top_ties
    : %empty                        { LEAF($$, NK_SELECT_OPTIONS, ""); }
    | WITH TIES                     { LEAF($$, NK_SELECT_OPTIONS, "WITH TIES"); }
    ;

select_options
    : set_quantifier                { NODE($$, NK_SELECT_OPTIONS, C1, 1, $1); }
    | set_quantifier TOP int_literal top_percent top_ties
        { NODE($$, NK_SELECT_OPTIONS, C1 " TOP " C2 " " C3 " " C4, 4, $1, $3, $4, $5); }
    | set_quantifier TOP int_literal ',' int_literal top_percent top_ties
        { NODE($$, NK_SELECT_OPTIONS, C1 " TOP " C2 "," C3 " " C4 " " C5, 5, $1, $3, $5, $6, $7); }
    | set_quantifier TOP '(' expr ')' top_percent top_ties
        { NODE($$, NK_SELECT_OPTIONS, C1 " TOP (" C2 ") " C3 " " C4, 4, $1, $4, $6, $7); }
    | set_quantifier TOP '(' expr ',' expr ')' top_percent top_ties
        { NODE($$, NK_SELECT_OPTIONS, C1 " TOP (" C2 ", " C3 ") " C4 " " C5, 5, $1, $4, $6, $8, $9); }
    ;

positioned_update
    : UPDATE table_name SET assignment_list WHERE CURRENT OF cursor_name
        { NODE($$, NK_POSITIONED_UPDATE, "UPDATE " C1 " SET " C2 " WHERE CURRENT OF " C3, 3, $2, $4, $8); }
    ;

assignment_list
    : assignment                    { NODE($$, NK_ASSIGNMENT_LIST, C1, 1, $1); }
    | assignment_list ',' assignment
        { NODE($$, NK_ASSIGNMENT_LIST, C1 ", " C2, 2, $1, $3); }
    ;

assignment
    : column_name COMPARISON expr   { NODE($$, NK_ASSIGNMENT, C1 " = " C2, 2, $1, $3); }
    | column_name COMPARISON NULL   { NODE($$, NK_ASSIGNMENT, C1 " = NULL", 1, $1); }
    ;

searched_update
    : UPDATE table_name FROM table_list SET assignment_list where_opt
        { NODE($$, NK_SEARCHED_UPDATE, "UPDATE " C1 " FROM " C2 " SET " C3 " " C4, 4, $2, $4, $6, $7); }
    | UPDATE table_name SET assignment_list FROM table_list where_opt
        { NODE($$, NK_SEARCHED_UPDATE, "UPDATE " C1 " SET " C2 " FROM " C3 " " C4, 4, $2, $4, $6, $7); }
    | UPDATE table_name SET assignment_list where_opt
        { NODE($$, NK_SEARCHED_UPDATE, "UPDATE " C1 " SET " C2 " " C3, 3, $2, $4, $5); }
    ;

where_opt
    : %empty                        { LEAF($$, NK_WHERE_OPT, ""); }
    | where_clause                  { NODE($$, NK_WHERE_OPT, C1, 1, $1); }
    ;

select_list
    : select_item                   { NODE($$, NK_SELECT_LIST, C1, 1, $1); }
    | select_list ',' select_item   { NODE($$, NK_SELECT_LIST, C1 ", " C2, 2, $1, $3); }
    | '*'                           { LEAF($$, NK_SELECT_LIST, "*"); }
    ;

table_expr
    : where_opt group_by_opt having_opt union_opt order_by_opt
        { NODE($$, NK_TABLE_EXPR, C1 " " C2 " " C3 " " C4 " " C5, 5, $1, $2, $3, $4, $5); }
    | FROM table_list where_opt group_by_opt having_opt union_opt order_by_opt
        { NODE($$, NK_TABLE_EXPR, "FROM " C1 " " C2 " " C3 " " C4 " " C5 " " C6, 6, $2, $3, $4, $5, $6, $7); }
    ;

table_list
    : table_primary                 { NODE($$, NK_TABLE_LIST, C1, 1, $1); }
    | table_list ',' table_primary  { NODE($$, NK_TABLE_LIST, C1 ", " C2, 2, $1, $3); }
    ;

table_primary
    : table_ref                     { NODE($$, NK_TABLE_PRIMARY, C1, 1, $1); }
    | oj_escape                     { NODE($$, NK_TABLE_PRIMARY, C1, 1, $1); }
    | derived_table                 { NODE($$, NK_TABLE_PRIMARY, C1, 1, $1); }
    ;

table_ref
    : table_name                    { NODE($$, NK_TABLE_REF, C1, 1, $1); }
    | table_name as_opt table_alias { NODE($$, NK_TABLE_REF, C1 " " C2 " " C3, 3, $1, $2, $3); }
    ;

derived_table
    : joined_table                  { NODE($$, NK_DERIVED_TABLE, C1, 1, $1); }
    | '(' query_spec ')' as_opt table_alias order_by_opt
        { NODE($$, NK_DERIVED_TABLE, "( " C1 " ) " C2 " " C3 " " C4, 4, $2, $4, $5, $6); }
    | '(' derived_table ')'         { NODE($$, NK_DERIVED_TABLE, "( " C1 " )", 1, $2); }
    ;

joined_table
    : table_primary join_type JOIN table_primary ON condition
        { NODE($$, NK_JOIN, C1 " " C2 " JOIN " C3 " ON " C4, 4, $1, $2, $4, $6); }
    ;

join_type
    : inner_join                    { NODE($$, NK_JOIN_TYPE, C1, 1, $1); }
    | outer_join_side outer_opt     { NODE($$, NK_JOIN_TYPE, C1 " " C2, 2, $1, $2); }
    ;

inner_join
    : INNER                         { LEAF($$, NK_INNER, "INNER"); }
    ;

outer_join_side
    : LEFT                          { LEAF($$, NK_OUTER_JOIN_MARK, "LEFT"); }
    | RIGHT                         { LEAF($$, NK_OUTER_JOIN_MARK, "RIGHT"); }
    | FULL                          { LEAF($$, NK_OUTER_JOIN_MARK, "FULL"); }
    ;

outer_opt
    : %empty                        { LEAF($$, NK_OUTER, ""); }
    | OUTER                         { LEAF($$, NK_OUTER, "OUTER"); }
    ;

where_clause
    : WHERE condition               { NODE($$, NK_WHERE, "WHERE " C1, 1, $2); }
    ;

group_by_opt
    : %empty                        { LEAF($$, NK_GROUP_BY, ""); }
    | GROUP BY column_list          { NODE($$, NK_GROUP_BY, "GROUP BY " C1, 1, $3); }
    ;

column_list
    : column_ref                    { NODE($$, NK_COLUMN_LIST, C1, 1, $1); }
    | column_list ',' column_ref    { NODE($$, NK_COLUMN_LIST, C1 ", " C2, 2, $1, $3); }
    ;

having_opt
    : %empty                        { LEAF($$, NK_HAVING, ""); }
    | HAVING condition              { NODE($$, NK_HAVING, "HAVING " C1, 1, $2); }
    ;

order_by_opt
    : %empty                        { LEAF($$, NK_ORDER_BY_OPT, ""); }
    | order_by_clause               { NODE($$, NK_ORDER_BY_OPT, C1, 1, $1); }
    ;

union_opt
    : %empty                        { LEAF($$, NK_UNION_OPT, ""); }
    | union_clause                  { NODE($$, NK_UNION_OPT, C1, 1, $1); }
    ;

insert_columns_opt
    : %empty                        { LEAF($$, NK_INSERT_COLUMNS, ""); }
    | '(' column_list ')'           { NODE($$, NK_INSERT_COLUMNS, "( " C1 " )", 1, $2); }
    ;

union_clause
    : UNION query_spec              { NODE($$, NK_UNION, "UNION " C1, 1, $2); }
    | UNION ALL query_spec          { NODE($$, NK_UNION, "UNION ALL " C1, 1, $3); }
    ;

order_by_clause
    : ORDER BY sort_list            { NODE($$, NK_ORDER_BY, "ORDER BY " C1, 1, $3); }
    ;

sort_list
    : sort_item                     { NODE($$, NK_SORT_LIST, C1, 1, $1); }
    | sort_list ',' sort_item       { NODE($$, NK_SORT_LIST, C1 ", " C2, 2, $1, $3); }
    ;

sort_item
    : int_literal direction_opt     { NODE($$, NK_SORT_ITEM, C1 " " C2, 2, $1, $2); }
    | column_ref direction_opt      { NODE($$, NK_SORT_ITEM, C1 " " C2, 2, $1, $2); }
    ;

direction_opt
    : %empty                        { LEAF($$, NK_DIRECTION, ""); }
    | ASC                           { LEAF($$, NK_DIRECTION, "ASC"); }
    | DESC                          { LEAF($$, NK_DIRECTION, "DESC"); }
    ;

condition
    : %empty                        { LEAF($$, NK_CONDITION, ""); }
    | condition OR condition        { NODE($$, NK_CONDITION, C1 " OR " C2, 2, $1, $3); }
    | condition AND condition       { NODE($$, NK_CONDITION, C1 " AND " C2, 2, $1, $3); }
    | NOT condition                 { NODE($$, NK_CONDITION, "NOT " C1, 1, $2); }
    | '(' condition ')'             { NODE($$, NK_CONDITION, "( " C1 " )", 1, $2); }
    | predicate                     { NODE($$, NK_CONDITION, C1, 1, $1); }
    ;

predicate
    : comparison                    { NODE($$, NK_PREDICATE, C1, 1, $1); }
    | between_predicate             { NODE($$, NK_PREDICATE, C1, 1, $1); }
    | like_predicate                { NODE($$, NK_PREDICATE, C1, 1, $1); }
    | null_test                     { NODE($$, NK_PREDICATE, C1, 1, $1); }
    | in_predicate                  { NODE($$, NK_PREDICATE, C1, 1, $1); }
    | quantified_comparison         { NODE($$, NK_PREDICATE, C1, 1, $1); }
    | exists_predicate              { NODE($$, NK_PREDICATE, C1, 1, $1); }
    | outer_comparison              { NODE($$, NK_PREDICATE, C1, 1, $1); }
    ;

outer_comparison
    : column_ref outer_comparison_op column_ref
        { NODE($$, NK_OUTER_COMPARISON, C1 " " C2 " " C3, 3, $1, $2, $3); }
    ;

comparison
    : expr comparison_op expr       { NODE($$, NK_COMPARISON, C1 " " C2 " " C3, 3, $1, $2, $3); }
    | expr comparison_op subquery   { NODE($$, NK_COMPARISON, C1 " " C2 " " C3, 3, $1, $2, $3); }
    ;

between_predicate
    : expr NOT BETWEEN expr AND expr
        { NODE($$, NK_BETWEEN, C1 " NOT BETWEEN " C2 " AND " C3, 3, $1, $4, $6); }
    | expr BETWEEN expr AND expr
        { NODE($$, NK_BETWEEN, C1 " BETWEEN " C2 " AND " C3, 3, $1, $3, $5); }
    ;

like_predicate
    : expr NOT LIKE like_pattern like_escape_opt
        { NODE($$, NK_LIKE, C1 " NOT LIKE " C2 " " C3, 3, $1, $4, $5); }
    | expr LIKE like_pattern like_escape_opt
        { NODE($$, NK_LIKE, C1 " LIKE " C2 " " C3, 3, $1, $3, $4); }
    ;

like_escape_opt
    : %empty                        { LEAF($$, NK_LIKE_ESCAPE, ""); }
    | escape_clause                 { NODE($$, NK_LIKE_ESCAPE, C1, 1, $1); }
    | vendor_open escape_clause vendor_close
        { NODE($$, NK_LIKE_ESCAPE, C1 " " C2 " " C3, 3, $1, $2, $3); }
    | brace_open escape_clause brace_close
        { NODE($$, NK_LIKE_ESCAPE, C1 " " C2 " " C3, 3, $1, $2, $3); }
    ;

escape_clause
    : ESCAPE_CLAUSE                 { LEAF($$, NK_ESCAPE_CLAUSE, $1); }
    ;

null_test
    : column_ref IS NOT NULL        { NODE($$, NK_NULL_TEST, C1 " IS NOT NULL", 1, $1); }
    | column_ref IS NULL            { NODE($$, NK_NULL_TEST, C1 " IS NULL", 1, $1); }
    | in_value IS NOT NULL          { NODE($$, NK_NULL_TEST, C1 " IS NOT NULL", 1, $1); }
    | in_value IS NULL              { NODE($$, NK_NULL_TEST, C1 " IS NULL", 1, $1); }
    ;

in_predicate
    : expr NOT IN subquery          { NODE($$, NK_IN, C1 " NOT IN " C2, 2, $1, $4); }
    | expr IN subquery              { NODE($$, NK_IN, C1 " IN " C2, 2, $1, $3); }
    | expr NOT IN '(' value_list ')'
        { NODE($$, NK_IN, C1 " NOT IN ( " C2 " )", 2, $1, $5); }
    | expr IN '(' value_list ')'    { NODE($$, NK_IN, C1 " IN ( " C2 " )", 2, $1, $4); }
    ;

value_list
    : in_value                      { NODE($$, NK_VALUE_LIST, C1, 1, $1); }
    | value_list ',' in_value       { NODE($$, NK_VALUE_LIST, C1 ", " C2, 2, $1, $3); }
    ;

quantified_comparison
    : expr comparison_op quantifier subquery
        { NODE($$, NK_QUANTIFIED_COMPARISON, C1 " " C2 " " C3 " " C4, 4, $1, $2, $3, $4); }
    ;

quantifier
    : ANY                           { LEAF($$, NK_QUANTIFIER, "ANY"); }
    | ALL                           { LEAF($$, NK_QUANTIFIER, "ALL"); }
    ;

exists_predicate
    : EXISTS subquery               { NODE($$, NK_EXISTS, "EXISTS " C1, 1, $2); }
    ;

subquery
    : '(' SELECT set_quantifier select_list FROM table_list where_opt group_by_opt having_opt ')'
        { NODE($$, NK_SUBQUERY, "( SELECT " C1 " " C2 " FROM " C3 " " C4 " " C5 " " C6 " )", 6,
               $3, $4, $6, $7, $8, $9); }
    ;

expr
    : term                          { NODE($$, NK_EXPR, C1, 1, $1); }
    | expr CONCAT term              { NODE($$, NK_EXPR, C1 " || " C2, 2, $1, $3); }
    | expr '+' term                 { NODE($$, NK_EXPR, C1 " + " C2, 2, $1, $3); }
    | expr '-' term                 { NODE($$, NK_EXPR, C1 " - " C2, 2, $1, $3); }
    | simple_case                   { NODE($$, NK_EXPR, C1, 1, $1); }
    | searched_case                 { NODE($$, NK_EXPR, C1, 1, $1); }
    ;

term
    : factor                        { NODE($$, NK_TERM, C1, 1, $1); }
    | term '*' factor               { NODE($$, NK_TERM, C1 " * " C2, 2, $1, $3); }
    | term '/' factor               { NODE($$, NK_TERM, C1 " / " C2, 2, $1, $3); }
    ;

factor
    : primary                       { NODE($$, NK_FACTOR, C1, 1, $1); }
    | '+' primary                   { NODE($$, NK_FACTOR, "+" C1, 1, $2); }
    | '-' primary                   { NODE($$, NK_FACTOR, "-" C1, 1, $2); }
    ;

primary
    : column_ref                    { NODE($$, NK_PRIMARY, C1, 1, $1); }
    | param                         { NODE($$, NK_PRIMARY, C1, 1, $1); }
    | literal                       { NODE($$, NK_PRIMARY, C1, 1, $1); }
    | function_escape               { NODE($$, NK_PRIMARY, C1, 1, $1); }
    | function_call                 { NODE($$, NK_PRIMARY, C1, 1, $1); }
    | set_function                  { NODE($$, NK_PRIMARY, C1, 1, $1); }
    | USER                          { LEAF($$, NK_PRIMARY, "USER"); }
    | subquery                      { NODE($$, NK_PRIMARY, C1, 1, $1); }
    | '(' expr ')'                  { NODE($$, NK_PRIMARY, "( " C1 " )", 1, $2); }
    ;

as_opt
    : %empty                        { LEAF($$, NK_AS, ""); }
    | AS                            { LEAF($$, NK_AS, "AS"); }
    ;

select_item
    : expr                          { NODE($$, NK_SELECT_ITEM, C1, 1, $1); }
    | expr as_opt column_alias      { NODE($$, NK_SELECT_ITEM, C1 " " C2 " " C3, 3, $1, $2, $3); }
    | IDENT '.' '*'
        { KEEP($$, scsql_Own(ctx, NK_SELECT_ITEM, C1 ".*", 1,
                   scsql_Own(ctx, NK_TABLE_NAME, C1, 1, scsql_Leaf(ctx, NK_TABLE_PART, $1)))); }
    | IDENT '.' IDENT '.' '*'
        { KEEP($$, scsql_Own(ctx, NK_SELECT_ITEM, C1 ".*", 1,
                   scsql_Own(ctx, NK_TABLE_NAME, C1 "." C2, 2, scsql_Leaf(ctx, NK_OWNER, $1),
                             scsql_Leaf(ctx, NK_TABLE_PART, $3)))); }
    | IDENT '.' IDENT '.' IDENT '.' '*'
        { KEEP($$, scsql_Own(ctx, NK_SELECT_ITEM, C1 ".*", 1,
                   scsql_Own(ctx, NK_TABLE_NAME, C1 "." C2 "." C3, 3, scsql_Leaf(ctx, NK_QUALIFIER, $1),
                             scsql_Leaf(ctx, NK_OWNER, $3), scsql_Leaf(ctx, NK_TABLE_PART, $5)))); }
    | IDENT '.' '.' IDENT '.' '*'
        { KEEP($$, scsql_Own(ctx, NK_SELECT_ITEM, C1 ".*", 1,
                   scsql_Own(ctx, NK_TABLE_NAME, C1 ".." C2, 2, scsql_Leaf(ctx, NK_QUALIFIER, $1),
                             scsql_Leaf(ctx, NK_TABLE_NAME, $4)))); }
    | IDENT ':' IDENT '.' '*'
        { KEEP($$, scsql_Own(ctx, NK_SELECT_ITEM, C1 ".*", 1,
                   scsql_Own(ctx, NK_TABLE_NAME, C1 ":" C2, 2, scsql_Leaf(ctx, NK_QUALIFIER, $1),
                             scsql_Leaf(ctx, NK_TABLE_NAME, $3)))); }
    | IDENT ':' IDENT '.' IDENT '.' '*'
        { KEEP($$, scsql_Own(ctx, NK_SELECT_ITEM, C1 ".*", 1,
                   scsql_Own(ctx, NK_TABLE_NAME, C1 ":" C2 "." C3, 3, scsql_Leaf(ctx, NK_QUALIFIER, $1),
                             scsql_Leaf(ctx, NK_OWNER, $3), scsql_Leaf(ctx, NK_TABLE_PART, $5)))); }
    | IDENT '@' IDENT ':' IDENT '.' IDENT '.' '*'
        { KEEP($$, scsql_Own(ctx, NK_SELECT_ITEM, C1 ".*", 1,
                   scsql_Own(ctx, NK_TABLE_NAME, C1 ":" C2 "." C3, 3,
                             scsql_Own(ctx, NK_QUALIFIER, C1 "@" C2, 2, scsql_Leaf(ctx, NK_LINK_PART, $1),
                                       scsql_Leaf(ctx, NK_LINK_PART, $3)),
                             scsql_Leaf(ctx, NK_OWNER, $5), scsql_Leaf(ctx, NK_TABLE_PART, $7)))); }
    | IDENT '@' IDENT ':' IDENT '.' '*'
        { KEEP($$, scsql_Own(ctx, NK_SELECT_ITEM, C1 ".*", 1,
                   scsql_Own(ctx, NK_TABLE_NAME, C1 ":" C2, 2,
                             scsql_Own(ctx, NK_QUALIFIER, C1 "@" C2, 2, scsql_Leaf(ctx, NK_LINK_PART, $1),
                                       scsql_Leaf(ctx, NK_LINK_PART, $3)),
                             scsql_Leaf(ctx, NK_TABLE_PART, $5)))); }
    ;

in_value
    : param                         { NODE($$, NK_IN_VALUE, C1, 1, $1); }
    | literal                       { NODE($$, NK_IN_VALUE, C1, 1, $1); }
    | USER                          { LEAF($$, NK_IN_VALUE, "USER"); }
    ;

like_pattern
    : param                         { NODE($$, NK_LIKE_PATTERN, C1, 1, $1); }
    | STRING                        { LEAF($$, NK_LIKE_PATTERN, $1); }
    | USER                          { LEAF($$, NK_LIKE_PATTERN, "USER"); }
    ;

set_function
    : set_function_name '(' '*' ')'
        {
            ParseNode *leaf = scsql_Leaf(ctx, NK_SET_FUNCTION, "COUNT (*)");
            if (leaf != nullptr || $1 != ctx->root)   /* the name is not kept, whatever happens */
                pn_Free(&$1, pn_StrFree);
            KEEP($$, leaf);
        }
    | set_function_name '(' DISTINCT column_ref ')'
        { NODE($$, NK_SET_FUNCTION, C1 "( DISTINCT " C2 " )", 2, $1, $4); }
    | set_function_name '(' expr ')'
        { NODE($$, NK_SET_FUNCTION, C1 "( " C2 " )", 2, $1, $3); }
    ;

literal
    : STRING                        { LEAF($$, NK_LITERAL, $1); }
    | int_literal                   { NODE($$, NK_LITERAL, C1, 1, $1); }
    | DECIMAL                       { LEAF($$, NK_LITERAL, $1); }
    | FLOAT                         { LEAF($$, NK_LITERAL, $1); }
    | digit_literal                 { NODE($$, NK_LITERAL, C1, 1, $1); }
    | datetime_escape               { NODE($$, NK_LITERAL, C1, 1, $1); }
    | HEX_LIT                       { LEAF($$, NK_HEX_LITERAL, $1); }
    ;

table_name
    : table_part                    { NODE($$, NK_TABLE_NAME, C1, 1, $1); }
    | IDENT '.' IDENT
        { KEEP($$, scsql_Own(ctx, NK_TABLE_NAME, C1 "." C2, 2, scsql_Leaf(ctx, NK_QUALIFIER, $1),
                             scsql_Leaf(ctx, NK_TABLE_PART, $3))); }
    | IDENT '.' '.' IDENT
        { KEEP($$, scsql_Own(ctx, NK_TABLE_NAME, C1 ".." C2, 2, scsql_Leaf(ctx, NK_QUALIFIER, $1),
                             scsql_Leaf(ctx, NK_TABLE_PART, $4))); }
    | IDENT '.' IDENT '.' IDENT
        { KEEP($$, scsql_Own(ctx, NK_TABLE_NAME, C1 "." C2 "." C3, 3, scsql_Leaf(ctx, NK_QUALIFIER, $1),
                             scsql_Leaf(ctx, NK_OWNER, $3), scsql_Leaf(ctx, NK_TABLE_PART, $5))); }
    | IDENT '@' IDENT
        { KEEP($$, scsql_Own(ctx, NK_TABLE_NAME, C1 "@" C2, 2, scsql_Leaf(ctx, NK_TABLE_PART, $1),
                             scsql_Leaf(ctx, NK_QUALIFIER, $3))); }
    | IDENT '.' IDENT '@' IDENT
        { KEEP($$, scsql_Own(ctx, NK_TABLE_NAME, C1 "." C2 "@" C3, 3, scsql_Leaf(ctx, NK_OWNER, $1),
                             scsql_Leaf(ctx, NK_TABLE_PART, $3), scsql_Leaf(ctx, NK_QUALIFIER, $5))); }
    | IDENT ':' IDENT
        { KEEP($$, scsql_Own(ctx, NK_TABLE_NAME, C1 ":" C2, 2, scsql_Leaf(ctx, NK_QUALIFIER, $1),
                             scsql_Leaf(ctx, NK_TABLE_PART, $3))); }
    | IDENT '@' IDENT ':' IDENT
        { KEEP($$, scsql_Own(ctx, NK_TABLE_NAME, C1 ":" C2, 2,
                             scsql_Own(ctx, NK_QUALIFIER, C1 "@" C2, 2, scsql_Leaf(ctx, NK_LINK_PART, $1),
                                       scsql_Leaf(ctx, NK_LINK_PART, $3)),
                             scsql_Leaf(ctx, NK_TABLE_PART, $5))); }
    | IDENT ':' IDENT '.' IDENT
        { KEEP($$, scsql_Own(ctx, NK_TABLE_NAME, C1 ":" C2 "." C3, 3, scsql_Leaf(ctx, NK_QUALIFIER, $1),
                             scsql_Leaf(ctx, NK_OWNER, $3), scsql_Leaf(ctx, NK_TABLE_PART, $5))); }
    | IDENT '@' IDENT ':' IDENT '.' IDENT
        { KEEP($$, scsql_Own(ctx, NK_TABLE_NAME, C1 ":" C2 "." C3, 3,
                             scsql_Own(ctx, NK_QUALIFIER, C1 "@" C2, 2, scsql_Leaf(ctx, NK_LINK_PART, $1),
                                       scsql_Leaf(ctx, NK_LINK_PART, $3)),
                             scsql_Leaf(ctx, NK_OWNER, $5), scsql_Leaf(ctx, NK_TABLE_PART, $7))); }
    ;

column_ref
    : column_name                   { NODE($$, NK_COLUMN_REF, C1, 1, $1); }
    | IDENT '.' IDENT
        { KEEP($$, scsql_Own(ctx, NK_COLUMN_REF, C1 "." C2, 2, scsql_Leaf(ctx, NK_TABLE_PART, $1),
                             scsql_Leaf(ctx, NK_COLUMN_NAME, $3))); }
    | IDENT '.' IDENT '.' IDENT
        { KEEP($$, scsql_Own(ctx, NK_COLUMN_REF, C1 "." C2 "." C3, 3, scsql_Leaf(ctx, NK_OWNER, $1),
                             scsql_Leaf(ctx, NK_TABLE_PART, $3), scsql_Leaf(ctx, NK_COLUMN_NAME, $5))); }
    ;

table_part
    : IDENT                         { LEAF($$, NK_TABLE_PART, $1); }
    ;

column_name
    : IDENT                         { LEAF($$, NK_COLUMN_NAME, $1); }
    ;

column_alias
    : IDENT                         { LEAF($$, NK_COLUMN_ALIAS, $1); }
    ;

cursor_name
    : IDENT                         { LEAF($$, NK_CURSOR_NAME, $1); }
    ;

param
    : PARAM                         { LEAF($$, NK_PARAM, "?"); }
    ;

table_alias
    : IDENT                         { LEAF($$, NK_TABLE_ALIAS, $1); }
    ;

int_literal
    : INT                           { LEAF($$, NK_INT_LITERAL, $1); }
    ;

comparison_op
    : COMPARISON                    { LEAF($$, NK_COMPARISON_OP, $1); }
    ;

outer_comparison_op
    : OUTER_COMPARISON              { LEAF($$, NK_OUTER_JOIN_MARK, $1); }
    ;

set_function_name
    : SET_FUNCTION                  { LEAF($$, NK_SET_FUNCTION_NAME, $1); }
    ;

digit_literal
    : '0'                           { LEAF($$, NK_DIGIT_LITERAL, "0"); }
    | '1'                           { LEAF($$, NK_DIGIT_LITERAL, "1"); }
    ;

datetime_escape
    : date_escape                   { NODE($$, NK_DATETIME_ESCAPE, C1, 1, $1); }
    | time_escape                   { NODE($$, NK_DATETIME_ESCAPE, C1, 1, $1); }
    | timestamp_escape              { NODE($$, NK_DATETIME_ESCAPE, C1, 1, $1); }
    ;

date_escape
    : vendor_open date_literal vendor_close
        { NODE($$, NK_DATE_ESCAPE, C1 " " C2 " " C3, 3, $1, $2, $3); }
    | brace_open date_literal brace_close
        { NODE($$, NK_DATE_ESCAPE, C1 " " C2 " " C3, 3, $1, $2, $3); }
    ;

time_escape
    : vendor_open time_literal vendor_close
        { NODE($$, NK_TIME_ESCAPE, C1 " " C2 " " C3, 3, $1, $2, $3); }
    | brace_open time_literal brace_close
        { NODE($$, NK_TIME_ESCAPE, C1 " " C2 " " C3, 3, $1, $2, $3); }
    ;

timestamp_escape
    : vendor_open timestamp_literal vendor_close
        { NODE($$, NK_TIMESTAMP_ESCAPE, C1 " " C2 " " C3, 3, $1, $2, $3); }
    | brace_open timestamp_literal brace_close
        { NODE($$, NK_TIMESTAMP_ESCAPE, C1 " " C2 " " C3, 3, $1, $2, $3); }
    ;

date_literal
    : DATE_LIT                      { LEAF($$, NK_DATE_LITERAL, $1); }
    ;

time_literal
    : TIME_LIT                      { LEAF($$, NK_TIME_LITERAL, $1); }
    ;

timestamp_literal
    : TIMESTAMP_LIT                 { LEAF($$, NK_TIMESTAMP_LITERAL, $1); }
    ;

oj_escape
    : brace_open OJ joined_table brace_close
        { NODE($$, NK_OJ_ESCAPE, C1 " oj " C2 " " C3, 3, $1, $3, $4); }
    | vendor_open OJ joined_table vendor_close
        { NODE($$, NK_OJ_ESCAPE, C1 " oj " C2 " " C3, 3, $1, $3, $4); }
    ;

function_escape
    : brace_open FN function_call brace_close
        { NODE($$, NK_FUNCTION_ESCAPE, C1 " fn " C2 " " C3, 3, $1, $3, $4); }
    | vendor_open FN function_call vendor_close
        { NODE($$, NK_FUNCTION_ESCAPE, C1 " fn " C2 " " C3, 3, $1, $3, $4); }
    ;

function_call
    : function_name '(' function_args ')'
        { NODE($$, NK_FUNCTION_CALL, C1 "( " C2 " )", 2, $1, $3); }
    ;

function_name
    : IDENT                         { LEAF($$, NK_FUNCTION_NAME, $1); }
    ;

function_args
    : %empty                        { LEAF($$, NK_FUNCTION_ARGS, ""); }
    | expr                          { NODE($$, NK_FUNCTION_ARGS, C1, 1, $1); }
    | expr ',' function_args        { NODE($$, NK_FUNCTION_ARGS, C1 ", " C2, 2, $1, $3); }
    | expr FROM expr                { NODE($$, NK_FUNCTION_ARGS, C1 " FROM " C2, 2, $1, $3); }
    | expr IN expr                  { NODE($$, NK_FUNCTION_ARGS, C1 " IN " C2, 2, $1, $3); }
    ;

brace_open
    : LBRACE                        { LEAF($$, NK_ESCAPE_OPEN, "{"); }
    ;

brace_close
    : RBRACE                        { LEAF($$, NK_ESCAPE_CLOSE, "}"); }
    ;

vendor_open
    : VENDOR_OPEN                   { LEAF($$, NK_ESCAPE_OPEN, VENDOR_OPEN_TEXT); }
    ;

vendor_close
    : VENDOR_CLOSE                  { LEAF($$, NK_ESCAPE_CLOSE, VENDOR_CLOSE_TEXT); }
    ;

simple_case
    : CASE expr simple_when_list END
        { NODE($$, NK_SIMPLE_CASE, "CASE " C1 " " C2 " END", 2, $2, $3); }
    ;

simple_when_list
    : simple_when                   { NODE($$, NK_SIMPLE_WHEN_LIST, C1, 1, $1); }
    | simple_when_list simple_when  { NODE($$, NK_SIMPLE_WHEN_LIST, C1 " " C2, 2, $1, $2); }
    ;

simple_when
    : WHEN expr THEN expr           { NODE($$, NK_SIMPLE_WHEN, "WHEN " C1 " THEN " C2, 2, $2, $4); }
    | ELSE expr                     { NODE($$, NK_SIMPLE_WHEN, "ELSE " C1, 1, $2); }
    ;

searched_case
    : CASE searched_when_list END   { NODE($$, NK_SEARCHED_CASE, "CASE " C1 " END", 1, $2); }
    ;

searched_when_list
    : searched_when                 { NODE($$, NK_SEARCHED_WHEN_LIST, C1, 1, $1); }
    | searched_when_list searched_when
        { NODE($$, NK_SEARCHED_WHEN_LIST, C1 " " C2, 2, $1, $2); }
    ;

searched_when
    : WHEN condition THEN expr      { NODE($$, NK_SEARCHED_WHEN, "WHEN " C1 " THEN " C2, 2, $2, $4); }
    | ELSE expr                     { NODE($$, NK_SEARCHED_WHEN, "ELSE " C1, 1, $2); }
    ;

%%
