set term ^ ;
execute block as
begin
  if (not exists (select 1 from RDB$RELATION_FIELDS where RDB$RELATION_NAME = 'NFSE_RPS' and RDB$FIELD_NAME = 'RPS_CINDOP')) then
    execute statement 'alter table NFSE_RPS add RPS_FINNFSE varchar(20), add RPS_INDFINAL varchar(20), add RPS_CINDOP varchar(20), add RPS_TPOPER varchar(20), add RPS_TPENTEGOV varchar(20), add RPS_INDDEST varchar(20), add RPS_CSTIBSCBS varchar(20), add RPS_CCLASSTRIB varchar(20), add RPS_CCREDPRES varchar(20), add RPS_CODIGONBS varchar(20), add DEST_CPFCNPJ varchar(20), add DEST_RAZAOSOCIAL varchar(150), add DEST_EMAIL varchar(128)';
end^
execute block as
begin
  if (not exists (select 1 from RDB$RELATION_FIELDS where RDB$RELATION_NAME = 'NFSE_RPS' and RDB$FIELD_NAME = 'RET_IBSCBS_VBC')) then
    execute statement 'alter table NFSE_RPS add RET_IBSCBS_VBC numeric(15,2), add RET_IBSCBS_PIBSUF numeric(9,4), add RET_IBSCBS_PIBSMUN numeric(9,4), add RET_IBSCBS_PCBS numeric(9,4), add RET_IBSCBS_PALIQEFETUF numeric(9,4), add RET_IBSCBS_PALIQEFETMUN numeric(9,4), add RET_IBSCBS_PALIQEFETCBS numeric(9,4), add RET_IBSCBS_VIBSUF numeric(15,2), add RET_IBSCBS_VIBSMUN numeric(15,2), add RET_IBSCBS_VIBSTOT numeric(15,2), add RET_IBSCBS_VCBS numeric(15,2), add RET_IBSCBS_VTOTNF numeric(15,2), add RET_IBSCBS_CLOCALIDADE varchar(7), add RET_IBSCBS_XLOCALIDADE varchar(100)';
end^
execute block as
begin
  if (not exists (select 1 from RDB$RELATION_FIELDS where RDB$RELATION_NAME = 'CLIENTE' and RDB$FIELD_NAME = 'NOTAVIA_ROTA_NACIONAL')) then
    execute statement 'alter table CLIENTE add NOTAVIA_ROTA_NACIONAL char(1)';
end^
execute block as
begin
  if (not exists (select 1 from RDB$RELATIONS where RDB$RELATION_NAME = 'NOTAVIA_IBSCBS_PADRAO')) then
    execute statement 'create table NOTAVIA_IBSCBS_PADRAO (ID integer not null, CLIENTE_ID integer not null, ITEM_SERVICO varchar(20) not null, CINDOP varchar(20), CST varchar(20), CCLASSTRIB varchar(20), CODIGO_NBS varchar(20), constraint PK_NOTAVIA_IBSCBS_PADRAO primary key (ID), constraint UQ_NOTAVIA_IBSCBS_PADRAO unique (CLIENTE_ID, ITEM_SERVICO))';
  if (not exists (select 1 from RDB$GENERATORS where RDB$GENERATOR_NAME = 'GEN_NOTAVIA_IBSCBS_PADRAO_ID')) then
    execute statement 'create generator GEN_NOTAVIA_IBSCBS_PADRAO_ID';
end^
set term ; ^
commit work;
set term ^ ;
create or alter trigger TG_NOTAVIA_IBSCBS_PADRAO for NOTAVIA_IBSCBS_PADRAO
active before insert position 0
as
begin
  if (new.ID is null) then
    new.ID = gen_id(GEN_NOTAVIA_IBSCBS_PADRAO_ID, 1);
end^
set term ; ^
update VERSAO set NUMERO = '1.08' where ID = 13;
commit work;
