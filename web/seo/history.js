// The operation log on its own page. No sidebar entry leads here.
var HistoryPage = {
  render: function (container) {
    container.innerHTML = '<div class="panel"><h3 class="panel-title">操作记录</h3>' +
      Dashboard.logTable(STATE.logs) + '</div>';
  }
};
